#include "manifest/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "log.h"

namespace moravel::manifest {

namespace {

constexpr std::size_t kWindowSize = 4096;
constexpr std::string_view kEntryDocument = "index.html";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::uint64_t splitmix64(std::uint64_t x) {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes the byte XX; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Keeps well-formed UTF-8 and puts one U+FFFD in place of each maximal
// ill-formed subsequence.
std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        int need = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the next byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2, low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            need = 2;
        } else if (lead == 0xED) {
            need = 2, high = 0x9F;  // no surrogates
        } else if (lead == 0xF0) {
            need = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3, high = 0x8F;  // nothing above U+10FFFF
        } else {
            out.append(kReplacementCharacter);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        int got = 0;
        while (got < need && end < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[end]);
            if (next < low || next > high) break;
            low = 0x80, high = 0xBF;
            ++end, ++got;
        }
        if (got == need) {
            out.append(bytes.substr(i, end - i));
        } else {
            out.append(kReplacementCharacter);
        }
        i = end;
    }
    return out;
}

// Key form: the components joined by "/" behind one leading "/"; empty and
// "." components are no components.
void to_key(std::string_view path, std::string& key) {
    key.assign("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        if (!component.empty() && component != ".") {
            if (key.size() > 1) key.push_back('/');
            key.append(component);
        }
        start = slash + 1;
    }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::uint64_t asset_key_hash(std::string_view key) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return h;
}

std::size_t asset_slot(std::uint64_t hash, std::int32_t displacement, std::size_t slot_count) {
    return static_cast<std::size_t>(splitmix64(hash ^ static_cast<std::uint64_t>(displacement)) % slot_count);
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
    if (slot_count == 0 || bucket_count == 0) return nullptr;
    const std::uint64_t h = asset_key_hash(key);
    const EmbeddedAsset& candidate = assets[asset_slot(h, displacement[h % bucket_count], slot_count)];
    return candidate.path == key ? &candidate : nullptr;
}

std::optional<std::vector<std::uint8_t>> decode_asset(const EmbeddedAsset& asset) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(asset.size);
    std::array<std::uint8_t, kWindowSize> window;
    std::size_t offset = 0;  // of the next input window
    const std::uint8_t* next_in = nullptr;
    std::size_t available_in = 0;

    for (;;) {
        if (available_in == 0 && offset < asset.size) {
            next_in = asset.data + offset;
            available_in = std::min(kWindowSize, asset.size - offset);
            offset += available_in;
        }
        std::uint8_t* next_out = window.data();
        std::size_t available_out = window.size();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), window.data(), next_out);

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes behind the end of the stream mean it is not what was stored.
                if (available_in != 0 || offset < asset.size) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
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
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string prepared = to_valid_utf8(percent_decode(request_path));
    if (!prepared.empty() && prepared.front() == '/') prepared.erase(0, 1);
    if (prepared.empty()) prepared.assign(kEntryDocument);
    return prepared;
}

std::variant<ServedAsset, std::string> lookup_asset(const EmbeddedAssetTable& table,
                                                    std::string_view request_path) {
    const std::string prepared = prepare_request_path(request_path);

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
        return ServedAsset{std::move(*bytes), content_type_for(key), std::string(asset->path)};
    }
    return "asset not found: " + prepared;
}

std::string content_type_for(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view extension = name.substr(dot + 1);

    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"json", "application/json"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
    };
    for (const auto& [known, type] : kTypes) {
        if (equals_ignoring_case(extension, known)) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace moravel::manifest
