// The embedded splash folder: stored form, lookups and how local requests
// resolve.
#include "framework/assets.h"

#include <gtest/gtest.h>

#include "manifest/app_context.h"
#include "support/files.h"

namespace halvane::framework {
namespace {

using halvane::test::read_bytes;
using halvane::test::source_path;

// Reads the source copy of a splash file as raw bytes, as the reference that decompressed table
// entries must equal.
std::vector<uint8_t> file(const char* name) {
  std::string bytes = read_bytes(source_path(std::string("splash/") + name));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The table must hold exactly two entries in key order: the start page, then the logo. Every
// stored form must be a Brotli stream with a 22-bit window. The HTML must shrink to less than half
// its size, and the already compressed PNG must grow by 1 to 5 bytes of framing. No key has script
// hashes.
TEST(EmbeddedAssets, TableHoldsTheTwoFilesAsBrotliStreams) {
  AssetTable table = manifest::embedded_asset_table();
  auto provider = box_asset_table(table);
  auto entries = provider->iter_assets();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "/index.html");
  EXPECT_EQ(entries[1].key, "/logo-icon.png");
  for (const AssetEntry& e : entries) {
    // Window bits in the stream header: 22 is coded as 0b1011 after the
    // leading 1 bit (RFC 7932, 9.1).
    ASSERT_FALSE(e.stored.empty());
    // Masking keeps the low four bits of the first byte, where the window code sits after the
    // leading bit.
    EXPECT_EQ(e.stored[0] & 0x0F, 0x0B) << e.key;
  }
  EXPECT_LT(entries[0].stored.size(), file("index.html").size() / 2);
  // The PNG is compressed already: it is stored as it is, with a few bytes
  // of framing, so that serving it is a plain copy.
  EXPECT_GT(entries[1].stored.size(), file("logo-icon.png").size());
  EXPECT_LE(entries[1].stored.size(), file("logo-icon.png").size() + 5);
  EXPECT_TRUE(provider->script_hashes("/index.html").empty());
  EXPECT_TRUE(provider->script_hashes("/nothing").empty());
}

// Lookup must decompress each stream to exactly the source file's bytes. Keys must match exactly:
// a different case, a missing leading slash, a missing letter, an extra trailing slash, "/" and
// the empty key all give nothing.
TEST(EmbeddedAssets, LookupDeliversExactFileBytesForExactKeysOnly) {
  auto provider = box_asset_table(manifest::embedded_asset_table());
  EXPECT_EQ(provider->lookup_asset("/index.html"), file("index.html"));
  auto logo = provider->lookup_asset("/logo-icon.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(*logo, file("logo-icon.png"));
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(logo->size(), 24u);
  EXPECT_TRUE(std::equal(std::begin(png), std::end(png), logo->begin()));
  EXPECT_EQ((*logo)[19], 0);  // width 256, big-endian: 00 00 01 00
  EXPECT_EQ((*logo)[18], 1);
  EXPECT_EQ((*logo)[25], 6);  // colour type RGBA
  for (const char* key : {"index.html", "/INDEX.HTML", "/", "", "/index.htm", "/index.html/"}) {
    EXPECT_FALSE(provider->lookup_asset(key)) << key;
  }
}

// The stored bytes are copied so that each truncated span points into live memory. Every cut must
// fail, including the cut of only the last byte. A trailing zero byte after a complete stream must
// also fail, so a stream with extra bytes is not accepted as whole.
TEST(EmbeddedAssets, DamagedOrTruncatedStreamsYieldNothing) {
  AssetTable real = manifest::embedded_asset_table();
  for (const AssetEntry& e : real.asset_map) {
    std::vector<uint8_t> bytes(e.stored.begin(), e.stored.end());
    // Cut short at many points, the last byte included.
    for (size_t cut : {size_t{0}, size_t{1}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 5,
                       bytes.size() - 1}) {
      AssetEntry entry{e.key, std::span<const uint8_t>(bytes.data(), cut)};
      // A one-entry table over the truncated span; the other two fields of the table stay empty.
      AssetTable t{std::span<const AssetEntry>(&entry, 1), {}, {}};
      EXPECT_FALSE(lookup_asset(t, e.key)) << e.key << " cut at " << cut;
    }
    // Stray bytes after the stream.
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    AssetEntry trailing{e.key, longer};
    EXPECT_FALSE(
        lookup_asset(AssetTable{std::span<const AssetEntry>(&trailing, 1), {}, {}}, e.key));
  }
  // A damaged header (reserved window size) and garbage.
  std::vector<uint8_t> garbage = {0x11, 0xFF, 0x00, 0x42, 0x99};
  AssetEntry bad{"/index.html", garbage};
  EXPECT_FALSE(
      lookup_asset(AssetTable{std::span<const AssetEntry>(&bad, 1), {}, {}}, "/index.html"));
}

// A path that fails to match falls back to "/index.html", and every case resolves as long as the
// start page exists. Empty, "/" and a missing leading slash reach the start page. Percent escapes
// decode with either hex case, and one trailing slash is dropped but two are not. Undecodable
// escapes and a different letter case also fall back.
TEST(ResolveAsset, LocalRequestPaths) {
  auto provider = box_asset_table(manifest::embedded_asset_table());
  const auto page = file("index.html");
  const auto logo = file("logo-icon.png");
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/logo-icon.png", "/logo-icon.png"},
      {"/logo-icon.png/", "/logo-icon.png"},
      {"/logo%2Dicon.png", "/logo-icon.png"},
      {"/logo%2dicon.png", "/logo-icon.png"},
      {"/no/such/page", "/index.html"},
      {"/logo-icon.png//", "/index.html"},
      {"/%ff%fe", "/index.html"},
      {"/LOGO-ICON.PNG", "/index.html"},
  };
  for (const Case& c : cases) {
    auto r = resolve_asset(*provider, c.path);
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    // The served bytes and type follow the key actually resolved, not the path that was asked for.
    EXPECT_EQ(r->bytes, std::string_view(c.key) == "/index.html" ? page : logo) << c.path;
    EXPECT_EQ(r->mime_type, std::string_view(c.key) == "/index.html" ? "text/html" : "image/png");
  }
}

TEST(ResolveAsset, NothingFoundWhenEvenTheStartPageIsMissing) {
  // Index 1 is the logo, by the order checked in the table test, so this table has no start page.
  AssetEntry only_logo = manifest::embedded_asset_table().asset_map[1];
  auto provider = box_asset_table(AssetTable{std::span<const AssetEntry>(&only_logo, 1), {}, {}});
  // With no start page, an unmatched path is an error. The error names the decoded path with its
  // slashes trimmed: "/a%20b/" becomes "a b".
  auto r = resolve_asset(*provider, "/a%20b/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "asset not found: a b");
  // An escape that is not valid UTF-8, "%ff" here, is replaced by EF BF BD, the encoded
  // replacement character, while the valid escaped pair before it passes through unchanged.
  r = resolve_asset(*provider, "/%C3%A9%ff");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "asset not found: \xC3\xA9\xEF\xBF\xBD");
  EXPECT_TRUE(resolve_asset(*provider, "/logo-icon.png").ok());
}

// A slash is added only when the key does not already start with one. An empty key becomes "/".
TEST(AssetKey, LeadingSlashOnce) {
  EXPECT_EQ(asset_key("index.html"), "/index.html");
  EXPECT_EQ(asset_key("/index.html"), "/index.html");
  EXPECT_EQ(asset_key("a/b.png"), "/a/b.png");
  EXPECT_EQ(asset_key(""), "/");
}

}  // namespace
}  // namespace halvane::framework
