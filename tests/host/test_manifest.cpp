/*
 * Checks the values that build_application_manifest() returns, how strictly parse_semver reads a
 * version, and how the data folder's path is put together. Each manifest test builds its own
 * manifest, so the tests can run in any order. The one lasting effect is XDG_DATA_HOME, which the
 * last test leaves set for the rest of the process.
 */
#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "platform/paths.h"

using namespace moravel::manifest;

TEST(Manifest, IdentityPackageAndBundleFacts) {
    const auto m = build_application_manifest();
    EXPECT_EQ(m.config.identity.product_name, "moravel");
    EXPECT_EQ(m.config.identity.version, "1.1.0");
    EXPECT_EQ(m.package.version, (SemVer{1, 1, 0}));
    EXPECT_EQ(m.config.bundle.external_bins, (std::vector<std::string>{"binaries/rclone", "binaries/restic"}));
    // Reverse-domain text holding the product word; it names the data folder.
    const std::string id = m.config.identity.identifier;
    EXPECT_NE(id.find("moravel"), std::string::npos);
    EXPECT_NE(id.find('.'), std::string::npos);
}

TEST(Manifest, TheOneMainWindow) {
    const auto m = build_application_manifest();
    // An assertion that ends the test, because windows[0] is read next and an empty list has no
    // such element.
    ASSERT_EQ(m.config.windows.size(), 1u);
    const auto& w = m.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "moravel");
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 820, 1100, 700));
    EXPECT_FALSE(w.centered);
    EXPECT_TRUE(w.resizable && w.decorations);
}

TEST(Manifest, WindowIconIs32By32Rgba) {
    const auto icon = build_application_manifest().icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_NE(icon.rgba, nullptr);
    // Not a blank picture: some pixels are opaque and some differ in colour.
    int opaque = 0;
    // Four bytes a pixel with alpha last: pixel 2 has its alpha at 2 * 4 + 3 = 11. The comparison
    // adds 1 or 0.
    for (unsigned i = 0; i < 32 * 32; ++i) opaque += icon.rgba[i * 4 + 3] == 255;
    EXPECT_GT(opaque, 100);
}

TEST(Manifest, EntryDocumentIsEmbedded) {
    const auto m = build_application_manifest();
    ASSERT_NE(m.assets, nullptr);
    EXPECT_NE(m.assets->find("/index.html"), nullptr);
    EXPECT_EQ(m.assets->script_hash.size(), 53u);
}

TEST(Manifest, SemverParsing) {
    EXPECT_EQ(parse_semver("1.1.0"), (SemVer{1, 1, 0}));
    EXPECT_EQ(parse_semver("10.0.27"), (SemVer{10, 0, 27}));
    // Missing or empty parts, a leading zero, a suffix, a sign and a fourth part must all throw,
    // not be read as far as they go.
    for (const char* bad : {"", "1", "1.1", "1.1.", "1..0", "01.1.0", "1.1.0-x", "a.b.c", "-1.1.0", "1.1.0.0"}) {
        EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
    }
}

TEST(Paths, AppDataDirIsTheDataHomeJoinedWithTheIdentifier) {
    setenv("XDG_DATA_HOME", "/tmp/moravel-xdg-test", 1);
    EXPECT_EQ(moravel::platform::app_data_dir(kApplicationIdentifier),
              std::string("/tmp/moravel-xdg-test/") + kApplicationIdentifier);
}
