// The folder that holds the running executable, and the parent-path rules
// behind it.
#pragma once

#include <string>
#include <string_view>

namespace moravel {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Bytes to UTF-8; each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string bytes_to_utf8_lossy(std::string_view bytes);

// The parent of a Windows path: without its last component and the separator
// before it; a drive root keeps its separator. "" when there is no parent.
std::string windows_parent_path(std::u16string_view path);

// The same rule for POSIX paths ("/" keeps its separator).
std::string posix_parent_path(std::string_view path);

// The executable's directory as text, "" when it cannot be determined.
std::string get_binary_dir();

}  // namespace moravel
