// The embedded asset set: pages, scripts and the character file, stored
// Brotli-compressed in the executable and decompressed only when served.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murro {

struct AssetEntry {
  const char* key;  // URL path with its leading "/"
  const unsigned char* data;
  std::size_t size;
};

struct AssetSet {
  const AssetEntry* entries;
  std::size_t count;
  const char* const* script_digests;  // base64 SHA-256 of every script asset
  std::size_t script_digest_count;
  const unsigned char* icon_rgba;  // default window icon, decoded; null if none
  int icon_side;
};

// The asset set compiled into this executable (generated at build time).
extern const AssetSet kEmbeddedAssets;

// Decompressed bytes of the entry whose key equals `path` exactly.
std::optional<std::string> find_asset(const AssetSet& assets, std::string_view path);

// MIME type for a served path, from its extension.
std::string_view content_type_for(std::string_view path);

// Token in every page's style element that the host swaps for a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "MURRO-STYLE-NONCE";

// Every occurrence of the placeholder replaced by `nonce`.
std::string apply_style_nonce(std::string_view html, std::string_view nonce);

// The page policy extended with the script digests and the page's style nonce.
std::string served_policy(std::string_view base_policy, const AssetSet& assets, std::string_view style_nonce);

}  // namespace murro
