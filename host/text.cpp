/*
 * Checks and converts text by fixed byte rules, without locale or shared state. The UTF-8 routines
 * both rest on sequence_at: is_utf8 stops at the first sequence it refuses, while
 * bytes_to_utf8_lossy uses the same verdict to choose what to copy and how far to skip. The UTF-16
 * path pairs surrogates itself and encodes through append_utf8. The percent decoder reads its
 * digits with hex_value and does not check that its result is UTF-8.
 */
#include "text.h"

#include <cstdint>
#include <cstring>

namespace moravel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Needs a code point up to U+10FFFF that is no surrogate, as nothing here checks it;
// utf16_to_utf8_lossy sorts surrogates out first. U+20AC takes the three-byte branch and gives E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length of the well-formed sequence at bytes[i], or 0; `ill` is then
// the length of the maximal ill-formed part that one U+FFFD stands for.
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& ill) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Set before the first return, so a caller that skips by ill always moves on.
    ill = 1;
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        // A second byte below A0 would spell a value under U+0800, which has a shorter form; the
        // 90 after F0 does the same for values under U+10000.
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
        return 0;
    }
    std::size_t end = i + 1;
    std::size_t got = 0;
    while (got < need && end < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[end]);
        if (next < low || next > high) break;
        // Only the second byte can have a narrowed range; later ones take the full 80 to BF.
        low = 0x80, high = 0xBF;
        ++end, ++got;
    }
    if (got == need) return end - i;
    // The byte that broke the sequence is not counted, so it is read again as a lead: E2 82 41
    // gives ill 2, and 41 then stands as itself.
    ill = end - i;
    return 0;
}

}  // namespace

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A single pass that never rereads its own output: with no decode filter, "%2541" gives "%41", not
// "A".
std::string percent_decode(std::string_view text, bool (*decode)(unsigned char byte)) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            // The digits are tested first because a -1 from hex_value makes byte meaningless, and
            // decode must not see it.
            if (high >= 0 && low >= 0 && (decode == nullptr || decode(byte))) {
                out.push_back(static_cast<char>(byte));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // i is at the start of a sequence here, so a word with no high bit set is eight whole
        // characters. memcpy allows the read at any alignment.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t ill;
        const std::size_t length = sequence_at(bytes, i, ill);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string bytes_to_utf8_lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    // The result can outgrow the input, as one stray byte becomes three.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t ill;
        if (const std::size_t length = sequence_at(bytes, i, ill)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += ill;
        }
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 in
                // hexadecimal.
                append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
                ++i;
            } else {
                // Only the lone high half is consumed; the unit after it gets its own turn.
                out.append(kReplacement);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append(kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace moravel
