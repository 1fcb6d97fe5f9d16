#pragma once

#include <string_view>

namespace moravel::shell {

// Whole-text match where '*' stands for any run of characters, including none.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace moravel::shell
