/*
 * Serves the build-time asset table to the framework. EmbeddedAssets wraps an AssetTable behind
 * AssetProvider. Each lookup binary-searches the sorted key list and Brotli-decompresses the hit
 * afresh. resolve_asset turns a local request path into a key by decoding it and trying fallbacks
 * in turn. The MIME type is then chosen from the winning key's extension.
 */
#include "framework/assets.h"

#include <algorithm>

#include "framework/app_handle.h"
#include "platform/brotli.h"
#include "platform/text.h"

namespace halvane::framework {
namespace {

// lower_bound is correct only because asset_map is sorted by key bytes. A miss shows either as the
// end iterator or as the first not-smaller entry having a different key.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.asset_map.begin(), table.asset_map.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.asset_map.end() || it->key != key) return nullptr;
  return &*it;
}

class EmbeddedAssets final : public AssetProvider {
 public:
  explicit EmbeddedAssets(AssetTable table) : table_(table) {}

  // Only confirms that it runs on the UI thread; there is nothing to prepare.
  void setup_assets(const AppHandle& app) override {
    app.runtime().ui_thread().check("AssetProvider::setup_assets");
  }

  std::optional<std::vector<uint8_t>> lookup_asset(std::string_view key) const override {
    return framework::lookup_asset(table_, key);
  }

  std::vector<AssetEntry> iter_assets() const override {
    return {table_.asset_map.begin(), table_.asset_map.end()};
  }

  // Gives the global hashes first, then the hashes of every entry whose page_key matches exactly,
  // in table order.
  std::vector<std::string_view> script_hashes(std::string_view page_key) const override {
    std::vector<std::string_view> out(table_.global_script_hashes.begin(),
                                      table_.global_script_hashes.end());
    for (const PageHashes& p : table_.page_script_hashes) {
      if (p.page_key == page_key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
    }
    return out;
  }

 private:
  AssetTable table_;
};

// Returns -1 for a non-hex character, so the caller keeps the '%' as a literal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" with two hex digits becomes the byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present. "a%2Fb" becomes "a/b", while "%zz" and a trailing "%4" stay as
    // written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::unique_ptr<AssetProvider> box_asset_table(AssetTable table) {
  return std::make_unique<EmbeddedAssets>(table);
}

std::optional<std::vector<uint8_t>> lookup_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* e = find_entry(table, key);
  if (!e) return std::nullopt;
  return platform::brotli_decompress(e->stored);
}

// "css/a.css" becomes "/css/a.css"; "/x" is returned unchanged.
std::string asset_key(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string key = "/";
  key += path;
  return key;
}

std::string_view mime_type_for_key(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},     {".htm", "text/html"},       {".css", "text/css"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".json", "application/json"},
      {".png", "image/png"},      {".svg", "image/svg+xml"},   {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},     {".gif", "image/gif"},
      {".webp", "image/webp"},    {".woff2", "font/woff2"},    {".txt", "text/plain"},
  };
  // Suffixes are compared case-sensitively, so "/app.JS" falls through to
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(key, ext)) return type;
  }
  return "application/octet-stream";
}

Result<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing slash is removed: "/docs//" becomes "/docs/".
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  std::string path = platform::utf8_lossy(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "/docs", the keys tried are "/docs", "/docs.html", "/docs/index.html" and then
  // "/index.html". Because of this last fallback, any unmatched path serves the start page when it
  // exists.
  const std::string candidates[] = {asset_key(path), asset_key(path + ".html"),
                                    asset_key(path + "/index.html"), asset_key("index.html")};
  for (const std::string& key : candidates) {
    if (auto bytes = assets.lookup_asset(key)) {
      return ResolvedAsset{key, std::move(*bytes), mime_type_for_key(key)};
    }
  }
  // The error carries the decoded path, not the raw request.
  return Error::message("asset not found: " + path);
}

}  // namespace halvane::framework
