/*
 * Looks up embedded Brotli assets by URL path and prepares what goes out with them: the MIME type,
 * the style nonce in the HTML and the content security policy. An asset is decompressed anew on
 * each lookup, with nothing cached. The nonce given to apply_style_nonce and to served_policy must
 * be the same for one response, or the browser refuses the page's style element. No function here
 * keeps state between calls.
 */
#include "assets.h"

#include <brotli/decode.h>

namespace murro {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole input is offered at once, so a truncated stream ends the loop asking for more input
  // and is rejected below like a corrupt one.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t used = out.size();
    out.resize(used + kChunk);
    std::size_t available_out = kChunk;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + used);
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Cuts the unused tail so that out.size() is again the count of decoded bytes, which the next
    // round uses as its write offset. For 100,000 bytes, a full first round leaves 65,536; the
    // second grows to 131,072 and, with 31,072 unused, trims to 100,000.
    out.resize(used + kChunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The first matching key wins. Nothing comes back both for an unknown path and for data that fails
// to decompress, so a caller cannot tell the two apart.
std::optional<std::string> find_asset(const AssetSet& assets, std::string_view path) {
  for (std::size_t i = 0; i < assets.count; ++i) {
    if (path == assets.entries[i].key) return decompress(assets.entries[i].data, assets.entries[i].size);
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".jsonl")) return "application/jsonl; charset=utf-8";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".txt") || ends_with(path, ".py")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string apply_style_nonce(std::string_view html, std::string_view nonce) {
  std::string out;
  out.reserve(html.size());
  std::size_t from = 0;
  for (std::size_t at; (at = html.find(kStyleNoncePlaceholder, from)) != std::string_view::npos;) {
    out.append(html.substr(from, at - from)).append(nonce);
    // The search resumes in html after the placeholder, so the inserted nonce is never scanned
    // itself.
    from = at + kStyleNoncePlaceholder.size();
  }
  out.append(html.substr(from));
  return out;
}

// Walks base_policy directive by directive and rebuilds it. With digest D and nonce N,
// "default-src 'self'; style-src 'self'" becomes "default-src 'self'; style-src 'self' 'nonce-N';
// script-src 'self' 'sha256-D'".
std::string served_policy(std::string_view base_policy, const AssetSet& assets,
                          std::string_view style_nonce) {
  std::string digests;
  for (std::size_t i = 0; i < assets.script_digest_count; ++i) {
    digests.append(" 'sha256-").append(assets.script_digests[i]).append("'");
  }
  // CSP honours only the first directive of a name, so the extra sources go
  // into the existing directives rather than after them.
  std::string policy;
  std::string default_sources = " 'self'";
  bool has_script_src = false;
  std::size_t from = 0;
  while (from <= base_policy.size()) {
    std::size_t end = base_policy.find(';', from);
    if (end == std::string_view::npos) end = base_policy.size();
    std::string_view directive = base_policy.substr(from, end - from);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    // For the last directive this lands one past the size, which ends the loop.
    from = end + 1;
    if (directive.empty()) continue;
    std::string_view name = directive.substr(0, directive.find(' '));
    std::string extended(directive);
    if (name == "default-src") default_sources = directive.substr(name.size());
    if (name == "script-src") {
      has_script_src = true;
      extended += digests;
    }
    // A nonce in style-src switches 'unsafe-inline' off for style elements,
    // so the page's one style element must carry this nonce.
    if (name == "style-src") extended.append(" 'nonce-").append(style_nonce).append("'");
    if (!policy.empty()) policy += "; ";
    policy += extended;
  }
  // An explicit script-src replaces the fallback to default-src, so the default sources are copied
  // in before the digests.
  if (!has_script_src) policy.append("; script-src").append(default_sources).append(digests);
  return policy;
}

}  // namespace murro
