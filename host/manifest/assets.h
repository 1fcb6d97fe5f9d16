// The page's files, compiled into the executable as brotli streams, and the
// lookup that serves every request of the web view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace moravel::manifest {

struct EmbeddedAsset {
    std::string_view path;     // key form: "/" + components joined by "/"
    const std::uint8_t* data;  // brotli stream, lives for the whole process
    std::size_t size;
};

// The perfect hash shared with the generator (gen_assets.mjs):
//   h = asset_key_hash(key), bucket = h % bucket_count,
//   slot = asset_slot(h, displacement[bucket], slot_count).
std::uint64_t asset_key_hash(std::string_view key);  // FNV-1a 64
std::size_t asset_slot(std::uint64_t hash, std::int32_t displacement, std::size_t slot_count);

// A perfect-hash map over the asset paths, generated at build time.
struct EmbeddedAssetTable {
    const EmbeddedAsset* assets;  // in slot order, one per slot
    std::size_t slot_count;
    const std::int32_t* displacement;  // one per bucket
    std::size_t bucket_count;
    std::string_view script_hash;  // 'sha256-<base64>' with both quotes

    // The entry whose path equals key exactly, or nullptr.
    const EmbeddedAsset* find(std::string_view key) const;
};

struct ServedAsset {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    std::string path;  // the key that was served
};

// The table made from this build's page.
const EmbeddedAssetTable& embedded_asset_table();

// Decodes one asset's brotli stream; std::nullopt when it does not decode.
std::optional<std::vector<std::uint8_t>> decode_asset(const EmbeddedAsset& asset);

// A requested path as the lookup works with it: one trailing "/" dropped,
// percent-decoded (bytes that are not UTF-8 become U+FFFD), one leading "/"
// dropped; empty becomes "index.html".
std::string prepare_request_path(std::string_view request_path);

// Prepares a requested path, tries it and its fallbacks ending at the entry
// document, decodes the first that is found. Error text: "asset not found: <path>".
std::variant<ServedAsset, std::string> lookup_asset(const EmbeddedAssetTable& table, std::string_view request_path);

std::string content_type_for(std::string_view path);

}  // namespace moravel::manifest
