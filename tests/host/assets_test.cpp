// The embedded asset set: exact lookup, decompression, content types, and the
// policy each page is served with.
#include "assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs text with brotli. The buffer starts at the encoder's worst-case bound plus 64 bytes; size
// goes in as that capacity and comes back as the bytes written, so the final resize cuts off the
// unused tail.
std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const std::string kPage = "<style nonce=\"MURRO-STYLE-NONCE\"></style>";
// The run of 2000 equal bytes packs into far fewer bytes than it decodes to, so a lookup that
// sized its output by the packed length would fail on this entry.
const std::string kSprites = std::string(2000, 'k') + "\n# idle_a\n";
// The packed strings must stand after their sources and before kEntries. Objects in one source
// file are initialised from top to bottom, and kEntries takes raw pointers and sizes from these
// strings, so they must not be changed afterwards.
const std::string kPagePacked = compress(kPage);
const std::string kSpritesPacked = compress(kSprites);
const char* const kDigests[] = {"AAAA", "BBBB"};
// The last entry passes 10, the length of "not brotli" without its closing NUL, so the decoder
// sees just those bytes.
const murro::AssetEntry kEntries[] = {
    {"/index.html", reinterpret_cast<const unsigned char*>(kPagePacked.data()), kPagePacked.size()},
    {"/sprites/murro.txt", reinterpret_cast<const unsigned char*>(kSpritesPacked.data()),
     kSpritesPacked.size()},
    {"/broken.js", reinterpret_cast<const unsigned char*>("not brotli"), 10},
};
// The counts 3 and 2 are written by hand and must follow the lengths of kEntries and kDigests when
// a row is added.
const murro::AssetSet kSet = {kEntries, 3, kDigests, 2, nullptr, 0};

TEST(FindAsset, Table) {
  struct Row {
    const char* path;
    const std::string* expected;  // null: not found
  };
  // Keys are exact: no leading-slash guess, no case folding, no path
  // arithmetic, no decoding; a corrupt entry is not served half-decoded.
  const std::vector<Row> rows = {
      {"/index.html", &kPage},
      {"/sprites/murro.txt", &kSprites},
      {"index.html", nullptr},
      {"/INDEX.HTML", nullptr},
      {"/sprites/../index.html", nullptr},
      {"/sprites%2Fmurro.txt", nullptr},
      {"/index.html/", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"/broken.js", nullptr},
  };

  for (const auto& row : rows) {
    const auto found = murro::find_asset(kSet, row.path);
    if (row.expected) {
      // The assertion leaves the test before *found is read on an empty result.
      ASSERT_TRUE(found.has_value()) << row.path;
      EXPECT_EQ(*found, *row.expected) << row.path;
    } else {
      EXPECT_FALSE(found.has_value()) << row.path;
    }
  }
  // The explicit length 13 takes in the 11 characters of the path, a NUL and an x. A comparison
  // that stopped at the NUL would find the page.
  EXPECT_FALSE(murro::find_asset(kSet, std::string("/index.html\0x", 13)).has_value());
}

TEST(ContentType, Table) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/murro.js", "text/javascript; charset=utf-8"},
      {"/fixture.jsonl", "application/jsonl; charset=utf-8"},
      {"/sprites/murro.txt", "text/plain; charset=utf-8"},
      {"/sprites/make_sprites.py", "text/plain; charset=utf-8"},
      {"/no-extension", "application/octet-stream"},
  };
  for (const auto& [path, type] : rows) EXPECT_EQ(murro::content_type_for(path), type) << path;
}

TEST(StyleNonce, ReplacesEveryPlaceholder) {
  EXPECT_EQ(murro::apply_style_nonce("a MURRO-STYLE-NONCE b MURRO-STYLE-NONCE", "n0"), "a n0 b n0");
  EXPECT_EQ(murro::apply_style_nonce("no token", "n0"), "no token");
}

TEST(ServedPolicy, ExtendsTheDirectivesInPlace) {
  // The input has a style-src but no script-src, so both paths are taken: the nonce goes to the
  // end of the existing list, and a new script-src with 'self' and the two digests, in kDigests
  // order, is added at the end.
  const std::string policy = murro::served_policy(
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'", kSet, "N1");
  EXPECT_EQ(policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-N1'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
  // Only the first directive of a name counts, so none may be repeated.
  EXPECT_EQ(policy.find("style-src"), policy.rfind("style-src"));
}

TEST(ServedPolicy, AnExistingScriptSourceListGetsTheDigests) {
  EXPECT_EQ(murro::served_policy("script-src 'self'", kSet, "N"),
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
}

}  // namespace
