// The embedded asset table, generated at build time from
// tests/host/fixtures/assets-dist, and the lookup that serves the web view.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "manifest/assets.h"

namespace moravel::manifest {
// Generated from the fixture folder under its own name (see the build).
const EmbeddedAssetTable& fixture_asset_table();
}  // namespace moravel::manifest

namespace {

namespace fs = std::filesystem;
using namespace moravel::manifest;
using Bytes = std::vector<std::uint8_t>;

// The build passes this path in as a macro. The expected bytes of the tests are read from here at
// run time, so the folder must still match the one the fixture table was generated from.
const fs::path kFixture = MORAVEL_ASSETS_FIXTURE_DIR;

#ifdef MORAVEL_NODE
const std::string kNode = MORAVEL_NODE;
#else
const std::string kNode = "node";
#endif
// The generator of the source tree the fixture belongs to.
const fs::path kGenerator = kFixture / ".." / ".." / ".." / ".." / "host" / "manifest" / "gen_assets.mjs";

// An unreadable file records a failure but does not end the test: the result is then an empty
// vector, and the comparison that follows runs against that.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The leading "/" of the key has to go first: joined with an absolute path, kFixture would be
// replaced rather than extended. The key must therefore hold at least one character.
Bytes fixture_bytes(std::string_view key) { return read_file(kFixture / fs::path(key.substr(1))); }

// Every file of the fixture folder as (key, file).
std::vector<std::pair<std::string, fs::path>> fixture_files() {
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(kFixture)) {
        if (entry.is_regular_file()) {
            // The path relative to the fixture, with forward slashes and a "/" in front, is the
            // form the table uses: assets/logo.png becomes "/assets/logo.png". Folders get no
            // entry of their own.
            files.emplace_back("/" + entry.path().lexically_relative(kFixture).generic_string(), entry.path());
        }
    }
    return files;
}

// Unwraps a lookup that is expected to succeed. An error is reported with its text and turned into
// an empty asset, so the caller's checks go on instead of ending in a bad variant access.
ServedAsset served(const std::variant<ServedAsset, std::string>& result) {
    if (const auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "lookup failed: " << *error;
        return {};
    }
    return std::get<ServedAsset>(result);
}

// Encodes every byte outside the unreserved set and "/".
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The cast keeps bytes above 0x7F positive. A negative value would be undefined for
        // isalnum and would index kHex out of range after the shift.
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(c);
        } else {
            // High half first, then low half: a space is 0x20 and gives "%20", a "%" is 0x25 and
            // gives "%25".
            out += {'%', kHex[b >> 4], kHex[b & 15]};
        }
    }
    return out;
}

// The status is the exit code, or -1 when the pipe could not be opened or the shell did not end by
// a normal exit. The output holds stdout and stderr mixed, so error messages can be searched as
// well.
struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer;
    // Reads until the end of the output before pclose. Closing earlier could cut the child off in
    // the middle of a write and change its exit status.
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Single quotes keep the shell from splitting a path at a space or expanding characters such as
// "$".
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Turns each group of three bytes into four letters and pads the last group with "=". The single
// byte 0x4D becomes the chunk 0x4D0000, whose upper sextets are 19 and 16, so the result is
// "TQ==". A SHA-256 digest of 32 bytes gives 44 characters, the last one "=".
std::string base64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero here; the two checks below then write "=" in place of
        // the letters they would have given.
        const std::uint32_t chunk = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out.push_back(kAlphabet[(chunk >> 18) & 63]);
        out.push_back(kAlphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=');
    }
    return out;
}

// SHA-256 of a file in base64, from the system's own tool.
std::string sha256_base64(const fs::path& file) {
    const CommandResult sum = run("sha256sum " + quoted(file));
    EXPECT_EQ(sum.status, 0) << sum.output;
    // Stops before the parsing below, as std::stoi throws on text that is not hexadecimal, such as
    // an error message.
    if (sum.status != 0 || sum.output.size() < 64) return {};
    Bytes digest;
    // The tool prints the digest as 64 hexadecimal digits ahead of the file name. Two digits make
    // one byte, so "3f" becomes 63 and the loop yields 32 bytes.
    for (std::size_t i = 0; i < 64; i += 2) digest.push_back(std::stoi(sum.output.substr(i, 2), nullptr, 16));
    return base64(digest);
}

// A table made by hand, so a test can hold streams the generator never makes.
class HandMadeTable {
public:
    // Tries displacements from 0 upwards until each key has a slot of its own, then lays the
    // assets out in slot order, as find expects them. The keys must differ: two equal keys share a
    // slot at every displacement, so no displacement would ever fit.
    explicit HandMadeTable(std::vector<std::pair<std::string, Bytes>> entries) : entries_(std::move(entries)) {
        const std::size_t n = entries_.size();
        // One bucket: search the displacement that spreads the keys over all slots.
        for (std::int32_t d = 0;; ++d) {
            // Maps each slot to the index of the entry that took it, with -1 for free. After a
            // round without a clash, n keys fill n slots, so no -1 is left when the loop below
            // uses the values as indexes.
            std::vector<int> owner(n, -1);
            bool clash = false;
            for (std::size_t i = 0; i < n && !clash; ++i) {
                const std::size_t slot = asset_slot(asset_key_hash(entries_[i].first), d, n);
                clash = owner[slot] != -1;
                owner[slot] = static_cast<int>(i);
            }
            if (clash) continue;
            displacement_ = d;
            for (const int i : owner) {
                // The asset keeps a pointer into entries_, so entries_ must not change once the
                // constructor is done. A copy of this object would still point at the bytes of its
                // source.
                const auto& [key, bytes] = entries_[i];
                assets_.push_back({key, bytes.data(), bytes.size()});
            }
            break;
        }
    }

    // The table only points at assets_ and displacement_, so this object has to outlive it. The 1
    // is the number of buckets, and the script hash stays empty.
    EmbeddedAssetTable table() const { return {assets_.data(), assets_.size(), &displacement_, 1, {}}; }

private:
    std::vector<std::pair<std::string, Bytes>> entries_;
    std::vector<EmbeddedAsset> assets_;
    std::int32_t displacement_ = 0;
};

// The encoded stream just as the table holds it, not the decoded file. Tests put it into a
// HandMadeTable, whole or damaged on purpose. An unknown key records a failure and gives no bytes.
Bytes stored_bytes(std::string_view key) {
    const EmbeddedAsset* asset = fixture_asset_table().find(key);
    EXPECT_NE(asset, nullptr) << key;
    return asset ? Bytes(asset->data, asset->data + asset->size) : Bytes{};
}

TEST(EmbeddedAssetTable, HoldsEveryFileOfThePageBuildWithItsExactBytes) {
    const EmbeddedAssetTable& table = fixture_asset_table();
    const auto files = fixture_files();
    // Equal counts, together with the search for each file below, show that the table has neither
    // a missing nor a surplus entry.
    ASSERT_EQ(table.slot_count, files.size());
    for (const auto& [key, file] : files) {
        SCOPED_TRACE(key);
        const EmbeddedAsset* asset = table.find(key);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->path, key);
        const auto decoded = decode_asset(*asset);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, read_file(file));

        // The same file through the whole lookup, asked for with its address form.
        const ServedAsset asked = served(lookup_asset(table, percent_encode(key)));
        EXPECT_EQ(asked.path, key);
        EXPECT_EQ(asked.bytes, read_file(file));
    }
}

TEST(EmbeddedAssetTable, FindMatchesWholeKeysOnly) {
    const EmbeddedAssetTable& table = fixture_asset_table();
    // Near misses of real keys: a letter short, another case, an extra slash or space. The hash
    // can lead an unknown key to an occupied slot, so a hit counts only if the whole stored path
    // is equal. Tidying up a path is the job of lookup_asset, not of find.
    for (const std::string_view key : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets",
                                       "/assets/logo.png ", "/assets//logo.png", "/nothing"}) {
        EXPECT_EQ(table.find(key), nullptr) << key;
    }
    // With no slots and no buckets there is nothing to take a remainder by or to read, so find has
    // to answer null before it touches either array.
    const EmbeddedAssetTable empty{nullptr, 0, nullptr, 0, {}};
    EXPECT_EQ(empty.find("/index.html"), nullptr);
}

TEST(EmbeddedAssetTable, ScriptHashIsTheSha256OfThePageScript) {
    const std::string_view hash = fixture_asset_table().script_hash;
    EXPECT_EQ(hash, "'sha256-" + sha256_base64(kFixture / "assets" / "index-test.js") + "'");
    // The quotes belong to the value: 8 characters for "'sha256-", 44 of base64 and 1 closing
    // quote make 53.
    EXPECT_EQ(hash.size(), 53u);
}

// The table of this build's own page: its entry document loads the one
// script whose hash the table carries.
TEST(EmbeddedAssetTable, ThisBuildsPageIsWhole) {
    const EmbeddedAssetTable& table = embedded_asset_table();
    const ServedAsset entry = served(lookup_asset(table, "/"));
    ASSERT_EQ(entry.path, "/index.html");
    const std::string entry_text(entry.bytes.begin(), entry.bytes.end());

    // The process id keeps test processes that run at the same time from writing to each other's
    // file.
    const fs::path scratch = fs::temp_directory_path() / ("moravel-page-script-" + std::to_string(::getpid()));
    int hashed_scripts = 0;
    for (std::size_t i = 0; i < table.slot_count; ++i) {
        const std::string_view key = table.assets[i].path;
        // Looks up each stored path again, which shows that the displacements lead to the slot the
        // asset really sits in.
        ASSERT_NE(table.find(key), nullptr) << key;
        const auto bytes = decode_asset(table.assets[i]);
        ASSERT_TRUE(bytes.has_value()) << key;
        if (content_type_for(key) != "text/javascript") continue;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before sha256sum opens it. Opening also truncates, so nothing of a longer script from an
        // earlier round remains.
        std::ofstream(scratch, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        if (table.script_hash == "'sha256-" + sha256_base64(scratch) + "'") {
            ++hashed_scripts;
            // The hash must belong to a script the entry document loads by this very key, not just
            // to some script in the table.
            EXPECT_NE(entry_text.find("src=\"" + std::string(key) + "\""), std::string::npos) << key;
        }
    }
    fs::remove(scratch);
    // Zero would mean that the hash fits none of the scripts in the table, for instance because it
    // was taken from other bytes.
    EXPECT_EQ(hashed_scripts, 1);
}

TEST(AssetLookup, AnswersTheEntryDocumentForTheRootAndForUnknownPaths) {
    const Bytes entry = fixture_bytes("/index.html");
    // Besides the root forms, these are a missing file, an invalid byte, a path with ".." and a
    // folder without an index. None is an error: each gets the entry document with its own type,
    // so even "/assets/missing.js" is answered as text/html.
    for (const std::string_view request : {"/", "", "//", "/index.html", "/nothing", "/assets/missing.js",
                                           "/guide/nothing/", "/%FF", "/../index.html", "/assets"}) {
        SCOPED_TRACE(request);
        const ServedAsset asset = served(lookup_asset(fixture_asset_table(), request));
        EXPECT_EQ(asset.path, "/index.html");
        EXPECT_EQ(asset.content_type, "text/html");
        EXPECT_EQ(asset.bytes, entry);
    }
}

TEST(AssetLookup, FallsBackToHtmlAndToTheFolderIndex) {
    // The exact path is tried first, then the path with ".html", then its index.html. "/guide"
    // misses "/guide" and "/guide.html" and ends at "/guide/index.html". Empty and "." segments do
    // not count, so "/./assets//logo.png" finds "/assets/logo.png".
    const struct {
        std::string_view request;
        std::string_view key;
    } cases[] = {
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/about.html", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/guide/index", "/guide/index.html"},
        {"/assets/index-test.js/", "/assets/index-test.js"},
        {"assets/index-test.css", "/assets/index-test.css"},
        {"/./assets//logo.png", "/assets/logo.png"},
        {"/assets/brand%20mark.svg", "/assets/brand mark.svg"},
        {"/assets/brand mark.svg", "/assets/brand mark.svg"},
        {"/docs/100%25%20done.txt", "/docs/100% done.txt"},
        {"/docs/100% done.txt", "/docs/100% done.txt"},  // a lone "%" stays as it is
        {"/%61bout", "/about.html"},
        {"%2Fguide%2F", "/guide/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const ServedAsset asset = served(lookup_asset(fixture_asset_table(), c.request));
        EXPECT_EQ(asset.path, c.key);
        EXPECT_EQ(asset.bytes, fixture_bytes(c.key));
    }
}

TEST(AssetLookup, PreparesTheRequestedPath) {
    // U+FFFD in UTF-8. A valid beginning that is cut short, such as E2 82, becomes one
    // replacement. In ED A0 80 the second byte may not follow the first, so all three bytes are
    // replaced one by one.
    const std::string fffd = "\xEF\xBF\xBD";
    // The order of steps decides these results: drop one trailing "/", decode, drop one leading
    // "/", then put "index.html" for an empty rest. "//" becomes "/", then "", then "index.html".
    // An escape without two hexadecimal digits is left as written.
    const struct {
        std::string_view request;
        std::string prepared;
    } cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"//", "index.html"},
        {"/about/", "about"},
        {"/about//", "about/"},  // only one trailing "/" goes
        {"//about", "/about"},   // only one leading "/" goes
        {"/a%20b", "a b"},
        {"/a%2fb%2F", "a/b/"},  // decoded after the trailing "/" was dropped
        {"%2Fa", "a"},          // decoded before the leading "/" is dropped
        {"/%zz%4", "%zz%4"},
        {"/%", "%"},
        {"/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"/%FF", fffd},
        {"/a%80b", "a" + fffd + "b"},
        {"/%C3%28", fffd + "("},
        {"/%E2%82", fffd},  // cut short: one replacement
        {"/%E2%82%E2%82%AC", fffd + "\xE2\x82\xAC"},
        {"/%ED%A0%80", fffd + fffd + fffd},            // a surrogate is no character
        {"/%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"/%C0%AF", fffd + fffd},                      // overlong
        {"/\xFF", fffd},                               // raw bytes are checked as well
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepare_request_path(c.request), c.prepared) << c.request;
    }
}

TEST(AssetLookup, DecodesAnewOnEveryRequest) {
    const ServedAsset first = served(lookup_asset(fixture_asset_table(), "/assets/index-test.js"));
    const ServedAsset second = served(lookup_asset(fixture_asset_table(), "/assets/index-test.js"));
    EXPECT_EQ(first.bytes, second.bytes);
    EXPECT_EQ(first.bytes, fixture_bytes("/assets/index-test.js"));
    // Both assets are still alive here, so different addresses prove separate buffers. This needs
    // a file that is not empty, as two empty vectors may both have a null pointer.
    EXPECT_NE(first.bytes.data(), second.bytes.data());
}

TEST(AssetLookup, TreatsAStreamThatDoesNotDecodeAsAbsent) {
    const Bytes entry = stored_bytes("/index.html");
    const Bytes about = stored_bytes("/about.html");
    Bytes flipped = about;
    // XOR with a value other than zero changes each byte it touches, here every third one from the
    // third byte on.
    for (std::size_t i = 2; i < flipped.size(); i += 3) flipped[i] ^= 0x5A;
    const Bytes truncated(about.begin(), about.begin() + static_cast<std::ptrdiff_t>(about.size() / 2));
    // A complete stream with one byte too many: decoding must also insist that the input is used
    // up.
    Bytes trailing = about;
    trailing.push_back(0x00);
    const Bytes not_brotli = {'p', 'l', 'a', 'i', 'n'};

    for (const Bytes& broken : {flipped, truncated, trailing, not_brotli, Bytes{}}) {
        // The broken asset sits at the exact path and a good one at the next candidate. The entry
        // document is there too, so a lookup that gave up too early would show as "/index.html".
        const HandMadeTable hand({{"/index.html", entry}, {"/page", broken}, {"/page.html", about}});
        const EmbeddedAssetTable table = hand.table();
        ASSERT_NE(table.find("/page"), nullptr);
        EXPECT_FALSE(decode_asset(*table.find("/page")).has_value());

        const ServedAsset asset = served(lookup_asset(table, "/page"));
        EXPECT_EQ(asset.path, "/page.html");
        EXPECT_EQ(asset.bytes, fixture_bytes("/about.html"));
    }
}

TEST(AssetLookup, FailsOnlyWhenTheEntryDocumentIsMissingOrBroken) {
    const Bytes about = stored_bytes("/about.html");
    const Bytes broken = {0xFF, 0xFF, 0xFF};
    // A broken entry document and a missing one must lead to the same answers, so both tables run
    // through the same checks.
    const HandMadeTable broken_entry({{"/index.html", broken}, {"/about.html", about}});
    const HandMadeTable no_entry({{"/about.html", about}});

    for (const HandMadeTable* hand : {&broken_entry, &no_entry}) {
        const EmbeddedAssetTable table = hand->table();
        const auto missing = lookup_asset(table, "/nothing%20here/");
        ASSERT_TRUE(std::holds_alternative<std::string>(missing));
        // The message names the prepared path, not the raw request: decoded and without the outer
        // slashes. For "/" that is "index.html".
        EXPECT_EQ(std::get<std::string>(missing), "asset not found: nothing here");
        EXPECT_EQ(std::get<std::string>(lookup_asset(table, "/")), "asset not found: index.html");
        // What is there is still served.
        EXPECT_EQ(served(lookup_asset(table, "/about")).path, "/about.html");
    }
}

TEST(AssetLookup, LogsEachFallbackAtDebugLevel) {
    ::setenv("MORAVEL_LOG", "debug", 1);
    // Capturing has to start before the lookup, as only what is written to stderr from here on is
    // collected.
    testing::internal::CaptureStderr();
    served(lookup_asset(fixture_asset_table(), "/guide"));
    const std::string debug = testing::internal::GetCapturedStderr();
    ::unsetenv("MORAVEL_LOG");

    EXPECT_NE(debug.find("\"guide\" not found, trying \"/guide.html\""), std::string::npos) << debug;
    EXPECT_NE(debug.find("\"guide\" not found, trying \"/guide/index.html\""), std::string::npos) << debug;
    // The search ends at the first hit, so the entry document is not tried once the folder index
    // is found.
    EXPECT_EQ(debug.find("trying \"/index.html\""), std::string::npos) << debug;

    // The variable is gone again, and the same process must now stay silent although "/nothing"
    // runs through all the fallbacks. The level can thus not be kept from the first lookup.
    testing::internal::CaptureStderr();
    served(lookup_asset(fixture_asset_table(), "/nothing"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AssetLookup, ServesAContentTypeThatFitsTheKind) {
    // The type follows the extension of the last path segment, whatever its case. The dot in
    // "/assets.css/archive" belongs to a folder and does not count, and an unlisted extension such
    // as ".txt" gives application/octet-stream.
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-test.js", "text/javascript"},
        {"/assets/worker.mjs", "text/javascript"},
        {"/assets/index-test.css", "text/css"},
        {"/assets/logo.png", "image/png"},
        {"/assets/seafile-AbCd1234.jpg", "image/jpeg"},
        {"/assets/photo.JPEG", "image/jpeg"},
        {"/favicon.svg", "image/svg+xml"},
        {"/assets/brand mark.svg", "image/svg+xml"},
        {"/assets/empty.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/LOGO.PNG", "image/png"},
        {"/docs/100% done.txt", "application/octet-stream"},
        {"/assets/archive", "application/octet-stream"},
        {"/assets.css/archive", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
        // Some of these paths exist only as names. Those in the fixture are also looked up, which
        // shows that the served asset carries the same type.
        if (fixture_asset_table().find(c.path) != nullptr) {
            EXPECT_EQ(served(lookup_asset(fixture_asset_table(), c.path)).content_type, c.type) << c.path;
        }
    }
}

// The generator itself, run as the build runs it.
class AssetGenerator : public testing::Test {
protected:
    // Gives each test a folder of its own. mkdtemp replaces the X characters inside pattern
    // itself, so the name is taken over only after the call has succeeded.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "moravel-gen-assets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the generator as a process of its own with the page folder and the target file as
    // arguments. Its exit code and messages are all a test learns from it, besides the file it
    // writes.
    CommandResult generate(const fs::path& dist, const fs::path& out) {
        return run(kNode + " " + quoted(kGenerator) + " " + quoted(dist) + " " + quoted(out));
    }

    static void write(const fs::path& file, std::string_view text) {
        fs::create_directories(file.parent_path());
        // The temporary stream is closed when the statement ends, so a generator started next
        // reads the whole text.
        std::ofstream(file, std::ios::binary) << text;
    }

    fs::path dir_;
};

TEST_F(AssetGenerator, RefusesAFolderItCannotServe) {
    // Each folder fails at a later check than the one before: no entry document, a script tag
    // without type="module", and a module script whose file does not exist.
    write(dir_ / "no-entry" / "app.js", "1");
    write(dir_ / "no-script" / "index.html", "<script src=\"/app.js\"></script>");
    write(dir_ / "lost-script" / "index.html", "<script type=\"module\" src=\"/assets/gone.js\"></script>");
    const struct {
        fs::path dist;
        std::string_view message;
    } cases[] = {
        {dir_ / "missing", "page build folder not found"},
        {dir_ / "no-entry", "no index.html in the page build folder"},
        {dir_ / "no-script", "no module script"},
        {dir_ / "lost-script", "loads /assets/gone.js, which is not in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dist);
        const fs::path out = dir_ / "out" / "table.cpp";
        const CommandResult result = generate(c.dist, out);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        // A refused folder must leave no source behind that a build could pick up. The cases share
        // this path, so none of them may create it.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(AssetGenerator, RewritesTheSourceOnlyWhenThePageChanged) {
    const fs::path dist = dir_ / "dist";
    // Single quotes, a bare attribute, a relative path and a query, all in one tag: the generator
    // still has to resolve it to the key "/app.js", which is 7 characters long.
    write(dist / "index.html", "<script type='module' crossorigin src='./app.js?v=1'></script>");
    write(dist / "app.js", "console.log(1);");
    const fs::path out = dir_ / "table.cpp";
    ASSERT_EQ(generate(dist, out).status, 0);
    const Bytes first = read_file(out);
    const std::string first_text(first.begin(), first.end());
    EXPECT_NE(first_text.find("std::string_view(\"/app.js\", 7)"), std::string::npos);

    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Set back by an hour, the time shows a rewrite even where the file system keeps coarse time
    // stamps. An unchanged page must leave it alone, so that the build has no reason to compile
    // the table again.
    fs::last_write_time(out, old_time);
    ASSERT_EQ(generate(dist, out).status, 0);
    EXPECT_EQ(fs::last_write_time(out), old_time);

    write(dist / "app.js", "console.log(2);");
    ASSERT_EQ(generate(dist, out).status, 0);
    EXPECT_NE(fs::last_write_time(out), old_time);
    EXPECT_NE(read_file(out), first);
}

}  // namespace
