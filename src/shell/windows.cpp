// Windows and their web views, made from the manifest's window settings.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "core/rendering_path.h"
#include "shell/app_core.h"

namespace murro::shell {

namespace {

constexpr double kLeastAlpha = 1.0 / 255;

gboolean record_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  page->pressed_button = event->button;
  page->press_x = event->x;
  page->press_y = event->y;
  page->button_held = true;
  return FALSE;  // the page still gets the press
}

gboolean record_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  if (event->button == page->pressed_button) page->button_held = false;
  return FALSE;
}

// Our pages never leave our origin: a link, a script or a dropped file that
// would navigate elsewhere is refused, and no page may open a window.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && g_str_has_prefix(uri, kOrigin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean close_window(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* page = static_cast<PageView*>(data);
  // Closing the one visible window is quitting, although the hidden overlay
  // still exists; any other window is only hidden, ready to be shown again.
  if (page->settings.visible) {
    gtk_main_quit();
  } else {
    gtk_widget_hide(window);
  }
  return TRUE;
}

void set_icon(GtkWindow* window, const AssetSet& assets) {
  if (!assets.icon_rgba) return;
  g_autoptr(GdkPixbuf) icon =
      gdk_pixbuf_new_from_data(assets.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, assets.icon_side,
                               assets.icon_side, assets.icon_side * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
}

// The toplevel with the settings' size, hints and transparency; hidden.
GtkWidget* make_window(PageView& page, const AssetSet& assets) {
  const WindowSettings& settings = page.settings;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, settings.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(settings.width),
                              static_cast<int>(settings.height));
  gtk_window_set_resizable(gtk_window, settings.resizable);
  gtk_window_set_decorated(gtk_window, settings.decorations);
  gtk_window_set_keep_above(gtk_window, settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, settings.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk_window, settings.skip_taskbar);
  gtk_window_set_focus_on_map(gtk_window, settings.focus);
  // A utility window, like a palette, is one that tiling window managers
  // float (i3, and sway through XWayland) instead of tiling it.
  if (settings.always_on_top && settings.skip_taskbar) {
    gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  set_icon(gtk_window, assets);
  if (settings.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }
  return window;
}

// Where the running WebKit composites a transparent view correctly from its
// damage alone, it redraws only what changed, rect by rect rather than their
// bounding box. Elsewhere it keeps compositing the whole view.
void composite_damage_where_fixed(WebKitWebView* view) {
  if (!composites_damage_only(running_webkit())) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view name = webkit_feature_get_identifier(feature);
    if (name == "UseDamagingInformationForCompositing")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    if (name == "UnifyDamagedRegions") webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

// The page's web view, with the bridge, the drop policy and the navigation
// policy in place; not yet loading.
WebKitWebView* make_view(AppCore& app, PageView& page) {
  const WindowSettings& settings = page.settings;
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  // Every view after the first is related to it, so all pages share one web
  // process instead of starting one each.
  WebKitWebView* first = app.views.front()->view;
  page.view = WEBKIT_WEB_VIEW(first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                   "user-content-manager", manager, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                                   "user-content-manager", manager, nullptr));
  if (settings.transparent) {
    // On the CPU path a repaint of a fully transparent view paints over the
    // old frame, so a dog that moved stays behind. A background of the least
    // alpha there is makes WebKit paint it as a copy, which replaces what was
    // there; at 1/255 it darkens what lies beneath by less than a colour step.
    const GdkRGBA clear = {0, 0, 0, page.app->whole_frames ? kLeastAlpha : 0};
    webkit_web_view_set_background_color(page.view, &clear);
    composite_damage_where_fixed(page.view);
  }
  install_bridge(page, manager);
  report_focus(page);
  if (settings.file_drops) {
    accept_file_drops(page);
  } else {
    refuse_file_drops(page);
  }
  g_signal_connect(page.view, "button-press-event", G_CALLBACK(record_press), &page);
  g_signal_connect(page.view, "button-release-event", G_CALLBACK(record_release), &page);
  g_signal_connect(page.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  watch_engine(app, page);
  return page.view;
}

}  // namespace

void create_window(AppCore& app, PageView& page, const AssetSet& assets) {
  page.window = make_window(page, assets);
  gtk_container_add(GTK_CONTAINER(page.window), GTK_WIDGET(make_view(app, page)));
  if (app.layer_shell) {
    make_layer_surface(page);
  } else {
    keep_on_screen(page.window);
  }
  // After the layer surface's own handler, which must see a close first.
  g_signal_connect(page.window, "delete-event", G_CALLBACK(close_window), &page);

  const std::string uri = std::string(kOrigin) + page.settings.page;
  webkit_web_view_load_uri(page.view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(page.view));
  if (page.settings.visible) {
    gtk_widget_show(page.window);
  } else {
    gtk_widget_realize(page.window);
  }
}

}  // namespace murro::shell
