// The folder that holds the running executable, and the parent-path rules
// behind it.
#pragma once

#include <string>
#include <string_view>

#include "text.h"

namespace moravel {

// The parent of a Windows path: without its last component and the separator
// before it; a drive root keeps its separator. "" when there is no parent.
std::string windows_parent_path(std::u16string_view path);

// The same rule for POSIX paths ("/" keeps its separator).
std::string posix_parent_path(std::string_view path);

// The executable's directory as text, "" when it cannot be determined.
std::string get_binary_dir();

}  // namespace moravel
