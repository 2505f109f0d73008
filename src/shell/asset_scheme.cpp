// The murro:// scheme: serves the embedded asset set with the page policy.
#include <libsoup/soup.h>

#include "shell/app_core.h"

namespace murro::shell {

namespace {

// Eighteen bytes divide evenly by three, so their base64 text is 24 characters with no padding.
constexpr std::size_t kNonceBytes = 18;

// Each refusal reaches WebKit as G_IO_ERROR_NOT_FOUND, even a missing random source; just the
// message tells them apart.
void fail(WebKitURISchemeRequest* request, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

// Runs for each request under the scheme. `data` is the Context given at registration, whose const
// was cast away there and is restored here.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const Context& context = *static_cast<const Context*>(data);
  // Only our own host exists under the scheme.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!g_str_has_prefix(uri, kOrigin)) return fail(request, "not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> body = find_asset(*context.assets, path ? path : "");
  if (!body) return fail(request, "not found");

  const std::string_view type = content_type_for(path);
  std::string policy;
  // Only HTML is rewritten and gets a policy. For other types `policy` stays empty, and the header
  // is left out below.
  if (type.starts_with("text/html")) {
    // A fresh nonce per served page.
    const std::optional<std::string> nonce = random_base64(kNonceBytes);
    if (!nonce) return fail(request, "no random source for the page nonce");
    *body = apply_style_nonce(*body, *nonce);
    // The markup and the policy must carry the same nonce, or the page's own styles would not
    // match what the policy allows.
    policy = served_policy(context.content_policy, *context.assets, *nonce);
  }
  // WebKit may read the stream after this function returns, so the body moves to the heap and is
  // deleted when the last reference to the bytes goes.
  auto* text = new std::string(std::move(*body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The header list replaces what the response knew, content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// The handler keeps the address of `context`, and no destroy notify is given, so the Context must
// outlive the web context's last request.
void register_asset_scheme(WebKitWebContext* web_context, const Context& context) {
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve, const_cast<Context*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace murro::shell
