// Windows form of the executable's folder; built only by a Windows backend.
#include <windows.h>

#include <string>
#include <vector>

#include "binary_dir.h"

namespace moravel {

std::string get_binary_dir() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return "";
        if (n < buf.size()) {
            const std::u16string_view path(reinterpret_cast<const char16_t*>(buf.data()), n);
            return windows_parent_path(path);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace moravel
