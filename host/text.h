// Small text routines every layer shares.
#pragma once

#include <string>
#include <string_view>

namespace moravel {

// ASCII letters only; every other byte is itself.
char ascii_lower(char c);
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The value of one hexadecimal digit, -1 for anything else.
int hex_value(char c);

// "%XX" becomes the byte XX where decode(byte) agrees; a "%" without two hex
// digits, or one whose byte is kept encoded, stays as it is.
std::string percent_decode(std::string_view text, bool (*decode)(unsigned char byte) = nullptr);

// Whether the bytes are well-formed UTF-8 (checked eight ASCII bytes at a time).
bool is_utf8(std::string_view bytes);

// Bytes to UTF-8: well-formed sequences stay, and each maximal ill-formed
// part becomes one U+FFFD.
std::string bytes_to_utf8_lossy(std::string_view bytes);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace moravel
