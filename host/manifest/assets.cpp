/*
 * Turns a path requested by the page into bytes and a content type from the embedded table. The
 * path is first cleaned, then expanded into an ordered list of candidates; each is normalised to
 * key form, looked up by perfect hash and decompressed. The first candidate that passes both steps
 * is served, and error text comes back only when none does. The hash functions must give the same
 * results as the generator that laid out the table, or lookups miss.
 */
#include "manifest/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "log.h"
#include "text.h"

namespace moravel::manifest {

namespace {

constexpr std::size_t kWindowSize = 4096;
constexpr std::string_view kEntryDocument = "index.html";

std::uint64_t splitmix64(std::uint64_t x) {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Key form: the components joined by "/" behind one leading "/"; empty and
// "." components are no components.
void to_key(std::string_view path, std::string& key) {
    key.assign("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further slash, the end of the path stands in for one, so start becomes size + 1
        // and the loop ends. "a//./b" gives "/a/b", and an empty path gives "/". A ".." component
        // is kept as an ordinary name.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        if (!component.empty() && component != ".") {
            if (key.size() > 1) key.push_back('/');
            key.append(component);
        }
        start = slash + 1;
    }
}

}  // namespace

std::uint64_t asset_key_hash(std::string_view key) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : key) {
        // Without the cast, a byte above 127 could be sign-extended where char is signed, and
        // would change the upper bits of the hash too.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return h;
}

std::size_t asset_slot(std::uint64_t hash, std::int32_t displacement, std::size_t slot_count) {
    // A negative displacement is sign-extended to 64 bits before the XOR: -1 flips every bit of
    // the hash. Mixing afterwards spreads keys of one bucket over the slots.
    return static_cast<std::size_t>(splitmix64(hash ^ static_cast<std::uint64_t>(displacement)) % slot_count);
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
    // An empty table must stop here, since both counts are used as divisors below.
    if (slot_count == 0 || bucket_count == 0) return nullptr;
    const std::uint64_t h = asset_key_hash(key);
    const EmbeddedAsset& candidate = assets[asset_slot(h, displacement[h % bucket_count], slot_count)];
    // Any string hashes to some slot, also one that is not in the table, so only this comparison
    // tells a hit from a miss.
    return candidate.path == key ? &candidate : nullptr;
}

std::optional<std::vector<std::uint8_t>> decode_asset(const EmbeddedAsset& asset) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    // This is the compressed size, only a starting capacity; out grows as needed.
    out.reserve(asset.size);
    std::array<std::uint8_t, kWindowSize> window;
    std::size_t offset = 0;  // of the next input window
    const std::uint8_t* next_in = nullptr;
    std::size_t available_in = 0;

    for (;;) {
        // Refilled only once the decoder has used up the previous piece, since next_in still
        // points at unread bytes until then. A stream of 10000 bytes is fed as 4096, 4096 and
        // 1808.
        if (available_in == 0 && offset < asset.size) {
            next_in = asset.data + offset;
            available_in = std::min(kWindowSize, asset.size - offset);
            offset += available_in;
        }
        std::uint8_t* next_out = window.data();
        std::size_t available_out = window.size();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder has moved next_out past the last byte it wrote, so just the filled part is
        // kept, and the window is free for the next turn.
        out.insert(out.end(), window.data(), next_out);

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes behind the end of the stream mean it is not what was stored.
                if (available_in != 0 || offset < asset.size) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // With nothing left to feed, another turn would get the same answer, and the loop
                // would never end.
                if (available_in == 0 && offset >= asset.size) return std::nullopt;  // cut short
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::string prepare_request_path(std::string_view request_path) {
    // Dropped before decoding, while the leading slash goes after it: an encoded slash at the end
    // survives, one at the front does not. "/" becomes empty here and ends as the entry document.
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string prepared = bytes_to_utf8_lossy(percent_decode(request_path));
    if (!prepared.empty() && prepared.front() == '/') prepared.erase(0, 1);
    if (prepared.empty()) prepared.assign(kEntryDocument);
    return prepared;
}

std::variant<ServedAsset, std::string> lookup_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
    const std::string prepared = prepare_request_path(request_path);

    // For "about" the keys tried are "/about", "/about.html", "/about/index.html" and
    // "/index.html". An unknown path is therefore answered with the entry document, not with an
    // error, as long as that document can be found and decoded.
    const std::pair<std::string_view, std::string_view> candidates[] = {
        {prepared, ""},
        {prepared, ".html"},
        {prepared, "/index.html"},
        {kEntryDocument, ""},
    };
    std::string candidate;
    std::string key;
    candidate.reserve(prepared.size() + 16);
    key.reserve(prepared.size() + 17);

    bool first = true;
    for (const auto& [base, suffix] : candidates) {
        candidate.assign(base).append(suffix);
        to_key(candidate, key);
        if (!first && debug_log_enabled()) log_debug("asset \"" + prepared + "\" not found, trying \"" + key + "\"");
        first = false;

        const EmbeddedAsset* asset = table.find(key);
        if (asset == nullptr) continue;
        std::optional<std::vector<std::uint8_t>> bytes = decode_asset(*asset);
        if (!bytes) continue;  // a broken stream is as good as absent
        // The type follows the key that was found, not the request: a missing "logo.png" that
        // falls back to the entry document is sent as text/html.
        return ServedAsset{std::move(*bytes), content_type_for(key), std::string(asset->path)};
    }
    return "asset not found: " + prepared;
}

std::string content_type_for(std::string_view path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
    // Looking for the dot in the last component only keeps "/v1.2/readme" from getting an
    // extension.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view extension = name.substr(dot + 1);

    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},     {"svg", "image/svg+xml"},
        {"json", "application/json"}, {"ico", "image/x-icon"},   {"woff2", "font/woff2"},
    };
    for (const auto& [known, type] : kTypes) {
        if (equals_ignoring_case(extension, known)) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace moravel::manifest
