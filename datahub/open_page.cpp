/*
 * Passes a URL to the desktop's default handler through GIO, refusing one for which scheme_of
 * finds nothing, and returns GIO's error text on failure.
 */
#include "open_page.h"

#include <gio/gio.h>

#include "urls.h"

namespace murro_datahub {

std::string open_page(const std::string& url) {
  if (scheme_of(url).empty()) return "not a web address: " + url;
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return "";
  std::string reason = error ? error->message : "no handler for web addresses";
  g_clear_error(&error);
  return reason;
}

}  // namespace murro_datahub
