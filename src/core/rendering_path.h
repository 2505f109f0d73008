#pragma once

namespace murro {

struct WebKitVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
};

// Whether WebKit may composite only the damaged part of a transparent view.
// It halves the cost of a frame under software GL, but before 2.54 WebKit
// cleared the whole surface of a view with a transparent background and then
// repainted only the damage, so whatever did not change (the speech bubble)
// vanished. 2.54 carries the fix and composites the damage by default.
bool composites_damage_only(WebKitVersion version);

// Whether to draw through WebKit's CPU path, with no GL in our processes.
// Where GL is software anyway (llvmpipe) the CPU path costs less a frame and
// leaves Mesa out of the web process. Before 2.54 it leaves trails on a
// transparent view, so only from 2.54.
bool draws_on_cpu(WebKitVersion version, bool software_gl);

// Whether WebKit draws without compositing under these settings (the values
// of GDK_GL, WEBKIT_DISABLE_COMPOSITING_MODE and WEBKIT_DISABLE_DMABUF_RENDERER,
// null where unset). On that path a transparent view keeps only what each
// frame repaints, so the pages must repaint everything they show on every
// frame they draw.
bool cpu_path_in_effect(const char* gdk_gl, const char* disable_compositing, const char* disable_dmabuf);

}  // namespace murro
