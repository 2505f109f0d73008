// find_asset with arbitrary request paths over a small hand-built asset set:
// an exact key gives back that file's bytes, anything else gives nothing.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assets.h"

namespace {

struct File {
  const char* key;
  std::string bytes;
};

// Keys that differ from each other by one character, a prefix, a case or a
// dot segment, so near misses are easy for the fuzzer to reach.
const std::vector<File>& files() {
  static const std::vector<File> kFiles = {
      {"/index.html", "<!doctype html><title>Murro</title><style nonce=\"MURRO-STYLE-NONCE\"></style>"},
      {"/murro.js", "'use strict';\n"},
      {"/walk.html", std::string(70000, 'w')},  // more than one decoder chunk
      {"/sprites/murro.txt", "# idle_a\n..kk..\n"},
      {"/fixture.jsonl", ""},
      {"/a", "a"},
      {"/a/", "a slash"},
      {"/A", "capital"},
  };
  return kFiles;
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::abort();
  }
  out.resize(size);
  return out;
}

const murro::AssetSet& asset_set() {
  static std::vector<std::string> compressed;
  static std::vector<murro::AssetEntry> entries;
  static murro::AssetSet set{};
  if (entries.empty()) {
    for (const File& file : files()) compressed.push_back(compress(file.bytes));
    for (std::size_t i = 0; i < files().size(); ++i) {
      entries.push_back({files()[i].key, reinterpret_cast<const unsigned char*>(compressed[i].data()),
                         compressed[i].size()});
    }
    set = {entries.data(), entries.size(), nullptr, 0, nullptr, 0};
  }
  return set;
}

void disagree(const char* what) {
  std::fprintf(stderr, "disagreement: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> found = murro::find_asset(asset_set(), path);

  const File* expected = nullptr;
  for (const File& file : files()) {
    if (path == file.key) expected = &file;
  }
  if (!expected && found) disagree("served a path that is no key");
  if (expected && (!found || *found != expected->bytes)) disagree("wrong bytes for a key");

  // Whatever the path, a content type comes back.
  if (murro::content_type_for(path).empty()) disagree("no content type");
  return 0;
}
