// The embedded asset table and how local page requests become assets.
//
// AssetTable is constant data generated at build time from splash/: every
// key, stored stream and list refers to data that lives as long as the
// program, so copying a table copies only references. The table is immutable:
// every operation here is a pure read that may run on any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace halvane::framework {

class AppHandle;

// One file of the frontend folder: its key ("/" + path below splash/) and
// its bytes as one complete Brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const uint8_t> stored;
};

// A page key with the content-security hashes of that page.
struct PageHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  // Sorted by key bytes (the generator emits them so); looked up exactly.
  std::span<const AssetEntry> asset_map;
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageHashes> page_script_hashes;
};

// The operations through which the framework reads the table. The context
// owns the provider in a box; the framework keeps it for the whole run.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // UI thread, once when the event loop is ready. Does nothing here.
  virtual void setup_assets(const AppHandle& app) = 0;
  // Any thread. The file under exactly this key, decompressed afresh; nothing
  // when the key is absent or its stream is damaged or cut short.
  virtual std::optional<std::vector<uint8_t>> lookup_asset(std::string_view key) const = 0;
  // Any thread. Every entry once, with its stored (compressed) bytes.
  virtual std::vector<AssetEntry> iter_assets() const = 0;
  // Any thread. The common hashes, then those of `page_key`.
  virtual std::vector<std::string_view> script_hashes(std::string_view page_key) const = 0;
};

// The table with its operations, in the box the context carries.
std::unique_ptr<AssetProvider> box_asset_table(AssetTable table);

// Free forms of the provider's operations on a bare table (tests, tools).
std::optional<std::vector<uint8_t>> lookup_asset(const AssetTable& table, std::string_view key);

// "/" followed by the path; a path that starts with "/" gets no second one.
std::string asset_key(std::string_view path);

// What a local request resolved to.
struct ResolvedAsset {
  std::string key;  // the key that yielded the bytes
  std::vector<uint8_t> bytes;
  std::string_view mime_type;  // from the key's extension
};

// How a request path of the local origin (the URL's path, still
// percent-encoded, without query and fragment) becomes an asset: one trailing
// "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), empty -> the
// start page, then the candidates path, path + ".html", path + "/index.html"
// and "index.html". When none yields bytes the error text is
// "asset not found: <decoded path>"; the scheme handler answers it with 500.
Result<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view request_path);

// The MIME type served for a key: by extension, "application/octet-stream"
// when unknown.
std::string_view mime_type_for_key(std::string_view key);

}  // namespace halvane::framework
