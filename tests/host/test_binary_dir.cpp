/*
 * Checks how the folder of the running program is derived from its path, with the Windows and the
 * POSIX rules both run as plain text functions on one platform. Tables of paths and expected
 * parents cover roots, doubled separators and bare names, where an empty result means that there
 * is no parent. Other cases feed in broken UTF-16 and UTF-8, which must come out as replacement
 * characters. The last test compares the real lookup with the link the system keeps for this
 * process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "binary_dir.h"

using moravel::posix_parent_path;
using moravel::windows_parent_path;

TEST(ParentPath, WindowsRules) {
    struct Case {
        std::u16string path;
        std::string parent;
    };
    // A root keeps its separator, so "D:\tool.exe" gives "D:\", while a root itself has no parent.
    // Server and share together count as the root of a network path. Doubled and trailing
    // separators are skipped: "C:\Apps\Tool\" gives "C:\Apps".
    const Case cases[] = {
        {u"C:\\Apps\\Tool\\tool.exe", "C:\\Apps\\Tool"},
        {u"D:\\tool.exe", "D:\\"},
        {u"C:\\Apps\\Tool\\", "C:\\Apps"},
        {u"C:\\Apps\\\\tool.exe", "C:\\Apps"},
        {u"C:/Apps/tool.exe", "C:/Apps"},
        {u"C:\\", ""},
        {u"C:", ""},
        {u"tool.exe", ""},
        {u"", ""},
        {u"\\\\server\\share\\dir\\tool.exe", "\\\\server\\share\\dir"},
        {u"\\\\server\\share\\tool.exe", "\\\\server\\share\\"},
        {u"\\\\?\\C:\\Apps\\tool.exe", "\\\\?\\C:\\Apps"},
        {u"\\\\?\\C:\\tool.exe", "\\\\?\\C:\\"},
        {u"C:\\Pr\u00f6gramme\\\u5de5\u5177\\tool.exe", "C:\\Pr\xC3\xB6gramme\\\xE5\xB7\xA5\xE5\x85\xB7"},
        {u"C:\\\U0001F600\\tool.exe", "C:\\\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_parent_path(c.path), c.parent);
    }
}

TEST(ParentPath, WindowsUnpairedSurrogatesBecomeReplacementCharacters) {
    std::u16string lone_high = u"C:\\a";
    lone_high += char16_t(0xD800);
    lone_high += u"b\\tool.exe";
    // The literal is split because a hexadecimal escape takes in all the digits that follow:
    // "\xBDb" would read the letter b as part of the number.
    EXPECT_EQ(windows_parent_path(lone_high),
              "C:\\a\xEF\xBF\xBD"
              "b");

    std::u16string lone_low = u"C:\\";
    lone_low += char16_t(0xDC00);
    lone_low += u"\\tool.exe";
    EXPECT_EQ(windows_parent_path(lone_low), "C:\\\xEF\xBF\xBD");

    // Low before high forms no pair, so each half is replaced by itself.
    std::u16string reversed = u"C:\\";
    reversed += char16_t(0xDC00);
    reversed += char16_t(0xD800);
    reversed += u"\\x.exe";
    EXPECT_EQ(windows_parent_path(reversed), "C:\\\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ParentPath, PosixRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/moravel/moravel", "/opt/moravel"},
        {"/moravel", "/"},
        {"/opt/dir/", "/opt"},
        {"/opt//moravel", "/opt"},
        {"/", ""},
        {"moravel", ""},
        {"", ""},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(posix_parent_path(path), parent) << path;
}

TEST(ParentPath, NonUtf8BytesBecomeReplacementCharacters) {
    // Only the invalid byte is replaced; the text around it stays as it is.
    EXPECT_EQ(moravel::bytes_to_utf8_lossy("/a\xff/b"), "/a\xEF\xBF\xBD/b");
    EXPECT_EQ(moravel::bytes_to_utf8_lossy("\xC3\xB6\xE5\xB7\xA5"), "\xC3\xB6\xE5\xB7\xA5");
    EXPECT_EQ(moravel::bytes_to_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    EXPECT_EQ(moravel::bytes_to_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(GetBinaryDir, IsTheFolderOfThisExecutable) {
    // On Linux this link names the file of the running process, whatever the working folder or the
    // way it was started.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(moravel::get_binary_dir(), exe.parent_path().string());
}
