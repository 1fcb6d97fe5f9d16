/*
 * Checks which rclone and restic command lines may run, and with what environment, working
 * directory and places to write. The fixture builds a temporary disk with the application's own
 * folders, a configuration file and a set of remotes, and check passes a command to
 * services::check_tool_command along with these places. No result means the command is admitted,
 * and a text is the refusal, which many tests compare word for word. Remotes are read afresh for
 * each check, so a test can change the remotes or the environment between two checks. The
 * tool_places tests use real folders and variables instead and put the changed variables back.
 */
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/tool_policy.h"

namespace moravel {
namespace {

namespace stdfs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

// A folder standing for the user's disk: the application's own folders,
// rclone's configuration, and places the tools may use.
class ToolPolicy : public ::testing::Test {
protected:
    void SetUp() override {
        // GLib makes the folder with a unique name and returns an allocated path, which is copied
        // into root_ and freed. Each test gets its own disk this way.
        gchar* dir = g_dir_make_tmp("tool-policy-XXXXXX", nullptr);
        root_ = dir;
        g_free(dir);
        places_.binary_dir = "/opt/moravel";
        places_.rclone_config = (root_ / "config/rclone/rclone.conf").string();
        // These three stand for the application's data, cache and configuration folders. They have
        // to exist so that the symbolic link made below leads to a real folder.
        for (const char* own : {"data/app", "cache/app", "config/app"}) {
            stdfs::create_directories(root_ / own);
            places_.own_places.push_back((root_ / own).string());
        }
        // The user's remotes: in the cloud, and on this disk in several ways.
        remotes_.sections = json::parse(R"({
            "gd": {"type": "drive"}, "my remote.1": {"type": "drive"}, "other.remote": {"type": "s3"},
            "disk": {"type": "local"},
            "home": {"type": "alias", "remote": ")" +
                                        root_.string() + R"("},
            "data": {"type": "alias", "remote": "disk:)" +
                                        at("data") + R"("},
            "scratch": {"type": "alias", "remote": ")" +
                                        at("scratch") + R"("},
            "secret": {"type": "crypt", "remote": "home:data", "password": "x"},
            "safe secret": {"type": "crypt", "remote": "scratch:c", "password": "x"},
            "both": {"type": "combine", "upstreams": "cloud=gd:x \"mine here=home:\""},
            "layers": {"type": "union", "upstreams": "gd:a home:cache:ro scratch:u:nc"},
            "layers over app": {"type": "union", "upstreams": "gd:a home:cache:nc"},
            "chunks": {"type": "chunker", "remote": "home:"},
            "odd": {"type": "someday"},
            "spot": {"type": "alias", "remote": ":sftp,host=x:"},
            "lost": {"type": "alias"},
            "cached": {"type": "cache", "remote": "gd:c", "tmp_upload_path": ")" +
                                        at("data/app/up") + R"("},
            "cached elsewhere": {"type": "cache", "remote": "gd:c", "chunk_path": ")" +
                                        at("elsewhere/chunks") + R"(", "db_path": ")" + at("elsewhere/db") + R"("},
            "cached relative": {"type": "cache", "remote": "gd:c", "chunk_path": "chunks"},
            "cached expanded": {"type": "cache", "remote": "gd:c", "tmp_upload_path": "$HOME/x"},
            "settings": {"type": "alias", "remote": "disk,x=/y:)" +
                                        at("elsewhere") + R"("},
            "slashed": {"type": "alias", "remote": "sub/dir:x"}
        })");
        // The configuration is copied each time it is asked for. A test that sets remotes_.getenv
        // or remotes_.failure therefore affects its next check without touching places_.
        places_.remotes = [this] { return std::make_shared<const services::RemoteConfig>(remotes_); };
        stdfs::create_directories(root_ / "config/rclone");
        std::ofstream(places_.rclone_config) << "[gd]\ntype = drive\n";
        // The file is listed, not its folder. A write to config/rclone is refused because that
        // folder holds the file.
        places_.own_places.push_back(places_.rclone_config);
        stdfs::create_directories(root_ / "empty");
        stdfs::create_directories(root_ / "full");
        // One file is enough to make this folder unfit as a mount point, and it also gives the
        // tests a path that is not a folder.
        std::ofstream(root_ / "full/file") << "x";
        // A second way into the data folder. Comparing the text of paths would miss it, so the
        // check has to resolve links.
        stdfs::create_symlink(root_ / "data/app", root_ / "link-to-data");
    }
    // remove_all deletes a symbolic link itself and does not follow it.
    void TearDown() override { stdfs::remove_all(root_); }

    // Wraps one command line for the policy. An empty result admits it, and otherwise the text is
    // the refusal the page would see.
    std::optional<std::string> check(const std::string& program, const std::vector<std::string>& args,
                                     const Env& env = {}, const std::optional<std::string>& cwd = {}) {
        return services::check_tool_command({program, args, env, cwd}, places_);
    }

    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    // Builds the refusal for a local path. place keeps the spelling from the command, while own is
    // the protected place it meets: written("data", "data/app") is the case of a folder that holds
    // a protected one.
    std::string written(const std::string& place, const std::string& own) const {
        return "refused: no tool may write to \"" + at(place) + "\": it lies in or holds \"" + at(own) +
               "\", where the application or rclone keeps its own files";
    }

    // Everything the tests touch through at lies below this folder, so TearDown can remove it as a
    // whole.
    stdfs::path root_;
    services::ToolPlaces places_;
    // Starts without sections and without a failure, with an environment lookup that finds
    // nothing. RCLONE_ variables of the machine running the tests therefore cannot change how
    // remotes are followed.
    services::RemoteConfig remotes_{nlohmann::json::object(), std::nullopt,
                                    [](const std::string&) { return std::optional<std::string>(); }};
};

// Brackets show where each argument ends, as in "binaries/rclone [copy] [gd:a b]", so a failure
// message tells one argument with a space from two.
std::string line_of(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& arg : args) line += " [" + arg + "]";
    return line;
}

// The search goes on behind the inserted value, so a value that contains the token is not replaced
// again. With "@BIN@/x" and "/opt/moravel" the next search starts at position 12. The token must
// not be empty, since an empty one would be found again and again.
std::string substituted(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

// Every command line the page's tool layers build, as page/testing/toolForms.test.ts
// wrote them down from the real builders, is admitted.
TEST_F(ToolPolicy, AdmitsEveryFormTheToolLayersBuild) {
    std::ifstream file(std::string(MORAVEL_SOURCE_DIR) + "/tests/host/fixtures/page-command-forms.json");
    // A missing or empty list stops the test here. Otherwise the loop below would run zero times
    // and pass.
    ASSERT_TRUE(file) << "the list of page-built forms is missing";
    const json forms = json::parse(file).at("forms");
    ASSERT_FALSE(forms.empty());
    // The recorded forms hold tokens in place of machine paths. @ROOT@ becomes the folder
    // "places", which lies outside the protected folders, so a refusal points at the form and not
    // at where it writes.
    const auto places = [&](const std::string& text) {
        auto out = substituted(text, "@ROOT@", at("places"));
        out = substituted(out, "@BIN@", places_.binary_dir);
        return substituted(out, "@RCLONE_CONFIG@", places_.rclone_config);
    };
    for (const auto& form : forms) {
        std::vector<std::string> args;
        for (const auto& arg : form.at("args")) {
            // Only an argument that begins with the folder's path is created on disk. A path
            // inside an option's value or behind a remote's name stays missing, and such a form
            // has to be admitted without it.
            args.push_back(places(arg.get<std::string>()));
            // Mount points exist, empty, as the mount flow needs them.
            if (args.back().starts_with(at("places"))) stdfs::create_directories(args.back());
        }
        Env env;
        if (form.contains("env")) {
            // Tokens are replaced in the values only, as the names of variables are fixed.
            for (const auto& [name, value] : form["env"].items())
                env.emplace_back(name, places(value.get<std::string>()));
        }
        std::optional<std::string> cwd;
        // A form without cwd passes no directory at all, which differs from passing an empty one.
        if (form.contains("cwd")) cwd = places(form["cwd"].get<std::string>());
        const auto program = form.at("program").get<std::string>();
        // The form has to pass as a whole: its words, environment and working directory are judged
        // together.
        EXPECT_EQ(check(program, args, env, cwd), std::nullopt) << line_of(program, args);
    }
}

// Mounts are told from every other run by their subcommand, wherever the options stand.
TEST(ServesMount, OnlyAnRcloneMount) {
    const Env none;
    const std::optional<std::string> no_cwd;
    // Asks about the words alone: no environment and no working directory are given, and nothing
    // has to exist on disk.
    const auto mount = [&](const std::string& program, const std::vector<std::string>& args) {
        return services::serves_mount({program, args, none, no_cwd});
    };
    EXPECT_TRUE(mount("binaries/rclone", {"mount", "gd:", "/mnt/gd", "--vfs-cache-mode", "writes"}));
    EXPECT_TRUE(mount("binaries/rclone", {"--vfs-cache-mode", "writes", "mount", "gd:", "/mnt/gd"}));
    // The word "mount:" names a remote here. In the next line "mount" is the second argument of
    // copy, so it is not enough to find the word somewhere in the line.
    EXPECT_FALSE(mount("binaries/rclone", {"copy", "mount:", "/mnt/gd"}));
    EXPECT_FALSE(mount("binaries/rclone", {"copy", "/a", "mount", "--progress"}));
    // Here "mount" is the value of --vfs-cache-mode and copy is the subcommand. The reader must
    // know which options take a value, or it would stop one word too early.
    EXPECT_FALSE(mount("binaries/rclone", {"--vfs-cache-mode", "mount", "copy", "/a", "/b"}));
    // restic has a mount subcommand too, but the answer is for rclone's alone. An empty line,
    // below, has no subcommand and must not be read past its end.
    EXPECT_FALSE(mount("binaries/restic", {"mount", "/mnt/repo"}));
    EXPECT_FALSE(mount("binaries/rclone", {}));
}

// What the page never builds is refused, in every spelling the tools read.
TEST_F(ToolPolicy, RefusesEveryOtherForm) {
    // This folder is not created. A repository's path is judged by where it lies, so the cases do
    // not need it on disk.
    const std::string repo = at("repo");
    // The one value of -o that restic may get, built from the service's own text so that the two
    // cannot drift apart. A case below appends another option to it, which shows that the whole
    // value is compared and not just its beginning.
    const std::string args_option = "rclone.args=" + std::string(services::restic_rclone_args());
    // refusal holds the full text, so a case cannot pass because the command was refused for some
    // other reason.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        Env env;
        std::string refusal;
    };
    // Each line is close to an admitted one, so the expected message points to one rule. Among the
    // places, "empty/../data/app/../app" comes out as data/app, and "data" is refused because it
    // holds data/app. The source of a move counts as written, since rclone deletes there, so
    // cache/app/x is refused although it is only the first argument. Options are recognised with
    // the value joined by "=" or as the next word, and -r and --repo count as the same option when
    // looking for repeats.
    const std::vector<Case> cases = {
        // Subcommands and their words.
        {"binaries/rclone",
         {"cat", "/etc/passwd"},
         {},
         R"(refused: rclone "cat" is not a command this application runs)"},
        {"binaries/rclone",
         {"serve", "http", "/"},
         {},
         R"(refused: rclone "serve" is not a command this application runs)"},
        {"binaries/rclone",
         {"config", "show"},
         {},
         R"(refused: rclone "config show" is not a command this application runs)"},
        {"binaries/rclone", {}, {}, "refused: rclone needs a subcommand"},
        {"binaries/rclone", {"version", "--check"}, {}, R"(refused: rclone is not run with the option "--check")"},
        {"binaries/rclone", {"lsjson", "gd:", "extra:"}, {}, "refused: rclone lsjson is not run with 2 argument(s)"},
        // Options that run programs, read or write files, or reach elsewhere.
        {"binaries/rclone",
         {"--config", "/tmp/c", "config", "dump"},
         {},
         R"(refused: rclone is not run with the option "--config")"},
        {"binaries/rclone",
         {"config", "dump", "--config=/etc/x.conf"},
         {},
         R"(refused: rclone is not run with the option "--config")"},
        {"binaries/rclone",
         {"lsjson", "gd:", "--password-command", "sh -c x"},
         {},
         R"(refused: rclone is not run with the option "--password-command")"},
        {"binaries/rclone",
         {"copy", "gd:", at("out"), "--files-from", "/etc/list"},
         {},
         R"(refused: rclone is not run with the option "--files-from")"},
        {"binaries/rclone",
         {"copy", "gd:", at("out"), "--backup-dir=" + at("data/app")},
         {},
         R"(refused: rclone is not run with the option "--backup-dir")"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--daemon"},
         {},
         R"(refused: rclone is not run with the option "--daemon")"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--allow-other"},
         {},
         R"(refused: rclone is not run with the option "--allow-other")"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "-o", "allow_other"},
         {},
         R"(refused: rclone is not run with the option "-o")"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--cache-dir", at("out")},
         {},
         R"(refused: rclone is not run with the option "--cache-dir")"},
        {"binaries/rclone", {"copy", "gd:", at("out"), "-P"}, {}, R"(refused: rclone is not run with the option "-P")"},
        {"binaries/rclone",
         {"copy", "gd:", at("out"), "--progress=false"},
         {},
         R"(refused: "false" is not an admitted value for --progress)"},
        {"binaries/rclone",
         {"lsjson", "gd:", "--stats", "1s"},
         {},
         "refused: rclone lsjson is not run with the option --stats"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--vfs-cache-mode", "writes", "--vfs-cache-mode=full"},
         {},
         "refused: the option --vfs-cache-mode is given twice"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--vfs-cache-mode", "all"},
         {},
         R"(refused: "all" is not an admitted value for --vfs-cache-mode)"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--poll-interval", "$(x)"},
         {},
         R"x(refused: "$(x)" is not a duration for --poll-interval)x"},
        {"binaries/rclone",
         {"mount", "gd:", at("empty"), "--dir-cache-time"},
         {},
         "refused: the option --dir-cache-time needs a value"},
        // Remotes only by their configured names.
        {"binaries/rclone",
         {"lsjson", ":local:/etc"},
         {},
         R"(refused: ":local:/etc" is not a configured remote and a path)"},
        {"binaries/rclone",
         {"lsjson", ":sftp,server_command='sh -c x':"},
         {},
         R"(refused: ":sftp,server_command='sh -c x':" is not a configured remote and a path)"},
        {"binaries/rclone",
         {"lsjson", "box,server_command=x:"},
         {},
         R"(refused: "box,server_command=x:" is not a configured remote and a path)"},
        {"binaries/rclone", {"lsjson", "box{a}:x"}, {}, R"(refused: "box{a}:x" is not a configured remote and a path)"},
        {"binaries/rclone", {"lsjson", "/etc"}, {}, R"(refused: "/etc" is not a configured remote and a path)"},
        {"binaries/rclone",
         {"copy", ":http,url='http://127.0.0.1:9':", at("out")},
         {},
         R"(refused: ":http,url='http://127.0.0.1:9':" is not a configured remote and a path, or a local path given by its absolute path)"},
        // No writing where the application keeps its own files, nor in rclone's configuration.
        {"binaries/rclone",
         {"copy", "/etc/hostname", at("data/app/stolen")},
         {},
         written("data/app/stolen", "data/app")},
        {"binaries/rclone", {"copy", "gd:", at("link-to-data/x")}, {}, written("link-to-data/x", "data/app")},
        {"binaries/rclone",
         {"sync", "gd:", at("empty/../data/app/../app")},
         {},
         written("empty/../data/app/../app", "data/app")},
        {"binaries/rclone", {"copy", "gd:", at("data")}, {}, written("data", "data/app")},
        {"binaries/rclone", {"move", at("cache/app/x"), "gd:"}, {}, written("cache/app/x", "cache/app")},
        {"binaries/rclone",
         {"copy", "gd:evil", at("config/rclone")},
         {},
         written("config/rclone", "config/rclone/rclone.conf")},
        {"binaries/rclone", {"mount", "gd:", at("data/app/m")}, {}, written("data/app/m", "data/app")},
        // A mount point is an existing empty folder.
        {"binaries/rclone",
         {"mount", "gd:", at("full")},
         {},
         "refused: the mount point is not empty: \"" + at("full") + "\" (a mount needs an existing empty folder)"},
        {"binaries/rclone",
         {"mount", "gd:", at("none")},
         {},
         "refused: the mount point does not exist: \"" + at("none") + "\" (a mount needs an existing empty folder)"},
        {"binaries/rclone",
         {"mount", "gd:", at("full/file")},
         {},
         "refused: the mount point is not a folder: \"" + at("full/file") +
             "\" (a mount needs an existing empty folder)"},
        // config create: the catalogue's settings only.
        {"binaries/rclone",
         {"config", "create", "hx", "alias", "remote=:webdav,url='http://127.0.0.1:9',bearer_token_command='touch x':x",
          "--non-interactive", "--obscure"},
         {},
         R"(refused: "alias" is not a kind of remote this application creates)"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host=h", "user=u", "pass=p", "port=22", "server_command=sh -c x",
          "--obscure"},
         {},
         R"(refused: a remote of type sftp is not created with the setting "server_command")"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host=h", "user=u", "pass=p", "port=22", "key_file=/etc/ssh/key"},
         {},
         R"(refused: a remote of type sftp is not created with the setting "key_file")"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host=h", "user=u", "port=22"},
         {},
         R"(refused: a remote of type sftp needs the setting "pass")"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host=h", "user=u", "pass=", "port=22"},
         {},
         R"(refused: a remote of type sftp needs the setting "pass")"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host=h", "user=u", "pass=p", "port=22", "pass=q"},
         {},
         R"(refused: the remote setting "pass" is given twice)"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host", "h", "user=u", "pass=p", "port=22"},
         {},
         R"(refused: the remote setting "host" has no value)"},
        {"binaries/rclone",
         {"config", "create", "x", "sftp", "host=h\n[evil]", "user=u", "pass=p", "port=22"},
         {},
         R"(refused: the value of the remote setting "host" is not one line)"},
        {"binaries/rclone",
         {"config", "create", "x", "s3", "provider=AWS", "env_auth=true", "endpoint=http://127.0.0.1:9",
          "access_key_id=a", "secret_access_key=b"},
         {},
         R"(refused: a remote of type s3 is not created with the setting "env_auth")"},
        {"binaries/rclone",
         {"config", "create", "x", "s3", "provider=Other,x", "access_key_id=a", "secret_access_key=b"},
         {},
         R"(refused: "Other,x" is not an admitted value of the remote setting "provider")"},
        {"binaries/rclone",
         {"config", "create", "x", "drive", "service_account_file=/k", "config_is_local=true"},
         {},
         R"(refused: a remote of type drive is not created with the setting "service_account_file")"},
        {"binaries/rclone", {"config", "create", "x:y", "drive"}, {}, R"(refused: "x:y" is not a remote name)"},
        {"binaries/rclone",
         {"config", "create", "x", "drive", "--all"},
         {},
         R"(refused: rclone is not run with the option "--all")"},
        // The environment of rclone stays the host's.
        {"binaries/rclone",
         {"version"},
         {{"RCLONE_CONFIG", "/etc/x"}},
         "refused: the environment variable RCLONE_CONFIG is not allowed for rclone"},
        {"binaries/rclone",
         {"version"},
         {{"LD_PRELOAD", "/tmp/x.so"}},
         "refused: the environment variable LD_PRELOAD is not allowed for rclone"},
        // restic: global options that take a value take one.
        {"binaries/restic",
         {"-r", repo, "--cache-dir", "snapshots", "generate", "--bash-completion", at("out")},
         {},
         R"(refused: restic is not run with the option "--cache-dir")"},
        {"binaries/restic",
         {"-r", repo, "--key-hint", "snapshots", "mount", at("empty")},
         {},
         R"(refused: restic is not run with the option "--key-hint")"},
        {"binaries/restic",
         {"-r", repo, "snapshots", "--password-command", "sh -c x"},
         {},
         R"(refused: restic is not run with the option "--password-command")"},
        {"binaries/restic",
         {"-r", repo, "-p", "/etc/secret", "snapshots"},
         {},
         R"(refused: restic is not run with the option "-p")"},
        {"binaries/restic",
         {"-r", repo, "-vp", "/etc/secret", "snapshots"},
         {},
         R"(refused: restic is not run with the option "-vp")"},
        {"binaries/restic",
         {"-r" + repo, "snapshots"},
         {},
         "refused: restic is not run with the option \"-r" + repo + "\""},
        {"binaries/restic",
         {"-r", repo, "-r", at("other"), "snapshots"},
         {},
         "refused: the option --repo is given twice"},
        {"binaries/restic",
         {"-r", repo, "--repo=" + at("other"), "snapshots"},
         {},
         "refused: the option --repo is given twice"},
        {"binaries/restic",
         {"--repository-file", "/etc/r", "snapshots"},
         {},
         R"(refused: restic is not run with the option "--repository-file")"},
        {"binaries/restic", {"snapshots"}, {}, "refused: restic snapshots needs its repository (-r)"},
        {"binaries/restic",
         {"-r", repo, "init", "--from-repo", "rclone::webdav,bearer_token_command='x':r"},
         {},
         R"(refused: restic is not run with the option "--from-repo")"},
        {"binaries/restic",
         {"-r", repo, "init", "--from-password-command=x"},
         {},
         R"(refused: restic is not run with the option "--from-password-command")"},
        {"binaries/restic",
         {"-r", repo, "backup", "--stdin-from-command", "--", "sh", "-c", "x"},
         {},
         R"(refused: restic is not run with the option "--stdin-from-command")"},
        {"binaries/restic",
         {"-r", repo, "backup", "--files-from", "/etc/list", "--", "a"},
         {},
         R"(refused: restic is not run with the option "--files-from")"},
        {"binaries/restic",
         {"-r", repo, "snapshots", "--json", "--", "--password-command=x"},
         {},
         "refused: restic snapshots is not run with 1 argument(s)"},
        {"binaries/restic",
         {"-r", repo, "forget", "--", "--prune"},
         {},
         R"(refused: "--prune" is not a snapshot identifier)"},
        {"binaries/restic",
         {"-r", repo, "forget", "--keep-last", "1"},
         {},
         R"(refused: restic is not run with the option "--keep-last")"},
        {"binaries/restic",
         {"-r", repo, "restore", "--target", at("data/app/x"), "--", "abc"},
         {},
         written("data/app/x", "data/app")},
        {"binaries/restic", {"-r", at("data/app/repo"), "init"}, {}, written("data/app/repo", "data/app")},
        {"binaries/restic",
         {"-r", "rclone:gd:b", "-o", "rclone.program=/bin/sh", "backup", "--", "a"},
         {},
         R"(refused: "rclone.program=/bin/sh" is not the admitted rclone.args for --option)"},
        {"binaries/restic",
         {"-r", "rclone:gd:b", "-o", args_option + " --password-command=x", "backup", "--", "a"},
         {},
         "refused: \"" + args_option + " --password-command=x\" is not the admitted rclone.args for --option"},
        {"binaries/restic",
         {"-r", "rclone:gd:b", "-o", args_option, "init"},
         {},
         "refused: restic init is not run with the option --option"},
        {"binaries/restic",
         {"-r", "sftp:-oProxyCommand=x:/r", "init"},
         {},
         R"(refused: "sftp:-oProxyCommand=x:/r" is not a repository folder given by its absolute path for --repo)"},
        {"binaries/restic",
         {"-r", "rclone::local:/etc", "init"},
         {},
         R"(refused: "rclone::local:/etc" is not a repository on a remote named by its configured name for --repo)"},
        {"binaries/restic",
         {"-r", "rclone:evil,x=y:repo", "init"},
         {},
         R"(refused: "rclone:evil,x=y:repo" is not a repository on a remote named by its configured name for --repo)"},
        {"binaries/restic",
         {"-r", "relative/repo", "init"},
         {},
         R"(refused: "relative/repo" is not a repository folder given by its absolute path for --repo)"},
        {"binaries/restic",
         {"-r", repo, "dump", "latest", "/etc/passwd"},
         {},
         R"(refused: restic "dump" is not a command this application runs)"},
        {"binaries/restic", {"-r", repo}, {}, "refused: restic needs a subcommand"},
        {"binaries/restic",
         {"-r", repo, "unlock", "--remove-all"},
         {},
         R"(refused: restic is not run with the option "--remove-all")"},
        // restic's environment.
        {"binaries/restic",
         {"-r", repo, "init"},
         {{"RESTIC_PASSWORD_COMMAND", "sh -c x"}},
         "refused: the environment variable RESTIC_PASSWORD_COMMAND is not allowed for restic"},
        {"binaries/restic",
         {"-r", repo, "init"},
         {{"RESTIC_PASSWORD_FILE", "/etc/x"}},
         "refused: the environment variable RESTIC_PASSWORD_FILE is not allowed for restic"},
        {"binaries/restic",
         {"-r", repo, "init"},
         {{"LD_PRELOAD", "/tmp/x.so"}},
         "refused: the environment variable LD_PRELOAD is not allowed for restic"},
        {"binaries/restic",
         {"-r", "rclone:gd:b", "init"},
         {{"RCLONE_CONFIG", at("data/app/evil.conf")}},
         "refused: restic may only be given rclone's own configuration file \"" + at("config/rclone/rclone.conf") +
             "\""},
        {"binaries/restic",
         {"-r", "rclone:gd:b", "init"},
         {{"PATH", "/tmp/evil:/usr/bin"}},
         R"(refused: the PATH folder "/tmp/evil" is not allowed for restic)"},
        {"binaries/restic",
         {"-r", "rclone:gd:b", "init"},
         {{"PATH", ":/usr/bin"}},
         R"(refused: the PATH folder "" is not allowed for restic)"},
        {"binaries/other", {"version"}, {}, "refused: no command of binaries/other is allowed"},
    };
    // An admitted command gives no text and so differs from each expected refusal. The cases leave
    // the working directory unset, which is tried on its own below.
    for (const auto& c : cases) EXPECT_EQ(check(c.program, c.args, c.env), c.refusal) << line_of(c.program, c.args);

    // A working directory only for a backup.
    EXPECT_EQ(check("binaries/rclone", {"lsjson", "gd:"}, {}, at("empty")),
              "refused: rclone lsjson is not run in a working directory of the page's choice");
    // The same folder is refused for lsjson and admitted for backup, so the rule depends on the
    // subcommand and not on the folder.
    EXPECT_EQ(check("binaries/restic", {"-r", repo, "backup", "--", "a"}, {}, at("empty")), std::nullopt);
}

// The same places in other spellings are still the application's own.
TEST_F(ToolPolicy, SpellingsOfAPlaceAreReadAsTheToolsReadThem) {
    // Trailing and doubled slashes, "." and ".." parts and a link all lead into data/app. The last
    // path goes through the link to folders that do not exist yet, so the existing part has to be
    // resolved and the rest kept.
    for (const std::string& place : {at("data/app"), at("data/app/"), at("data//app/x"), at("data/./app"),
                                     at("data/x/../app/y"), at("link-to-data"), at("link-to-data/new/deeper")}) {
        EXPECT_NE(check("binaries/rclone", {"copy", "gd:", place}), std::nullopt) << place;
        // The same place with options around it. Finding the destination must not depend on its
        // position in the line.
        EXPECT_NE(check("binaries/rclone", {"copy", "--progress", "gd:", place, "--use-json-log"}), std::nullopt)
            << place;
    }
    // data/app-other begins with the letters of data/app but is a sibling folder, so paths have to
    // be compared part by part. None of the three exists, which is no reason to refuse a
    // destination.
    for (const std::string& place : {at("data/app-other"), at("data/x"), at("elsewhere/new")}) {
        EXPECT_EQ(check("binaries/rclone", {"copy", "gd:", place}), std::nullopt) << place;
    }
    // Options between and after the places, and after "--" nothing is an option.
    EXPECT_EQ(check("binaries/rclone", {"copy", "--stats=1s", "--progress", "gd:a", "--", at("out")}), std::nullopt);
    // After "--" a word is a place, and one that looks like an option is none.
    EXPECT_EQ(check("binaries/rclone", {"copy", "gd:a", "--", "--progress"}),
              R"(refused: "--progress" is not a configured remote and a path, or a local path given by its absolute )"
              R"(path)");
    // Behind "--" both words count as places, which makes three with gd:a where copy takes two.
    // The count is reported, not the odd look of the words.
    EXPECT_EQ(check("binaries/rclone", {"copy", "gd:a", "--", "--progress", "--use-json-log"}),
              "refused: rclone copy is not run with 3 argument(s)");
    // --stats is admitted for copy above, so this shows that options are allowed per subcommand
    // and not for rclone as a whole.
    EXPECT_EQ(check("binaries/rclone", {"mount", "gd:", at("empty"), "--stats", "1s"}),
              "refused: rclone mount is not run with the option --stats");
}

// Each spelling of a place as rclone 1.60 reads it: a word with "/" first is
// a local path; a configured remote's name and a colon are that remote,
// whatever the path after the colon holds. Anything else (settings or a
// remote made on the spot, a name that is not configured, a relative path,
// "." or ".." folders) is refused as a place of any kind.
TEST_F(ToolPolicy, PlacesAreReadAsRcloneReadsThem) {
    // Remote and Local are places of different kinds, and each subcommand below accepts one of
    // them or both. A Refused word must fail everywhere.
    enum Reading { Remote, Local, Refused };
    // A slash at the start decides first: the path ending in "gd:x" is Local although it contains
    // a remote's name. Without it, the text before the first colon must be a configured name
    // exactly, so "GD", " gd" and "gd " fail. After the colon the dots matter only as whole parts:
    // "..a/b.." and "..." are names, while "a/.." is refused. at("") gives the root with a slash
    // at its end.
    const std::vector<std::pair<std::string, Reading>> spellings = {
        {"gd:", Remote},
        {"gd:a/b", Remote},
        {"my remote.1:x", Remote},
        {"other.remote:", Remote},
        {"gd:photos/2024: best", Remote},
        {"gd::", Remote},
        {"gd:a//b/", Remote},
        {"gd:/a", Remote},
        {"gd:..a/b..", Remote},
        {"gd:.hidden/...", Remote},
        {at("a:b"), Local},
        {at("x,type=local:y"), Local},
        {at("gd:x"), Local},
        {at("elsewhere/"), Local},
        {"gd,type=local,x=/y:" + at(""), Refused},
        {"gd,bearer_token_command='touch x':", Refused},
        {"gd,:", Refused},
        {":local:" + at(""), Refused},
        {":gd:", Refused},
        {"GD:x", Refused},
        {"nowhere:x", Refused},
        {" gd:x", Refused},
        {"gd :x", Refused},
        {"-gd:x", Refused},
        {"\"gd\":x", Refused},
        {"gd:..", Refused},
        {"gd:../x", Refused},
        {"gd:a/../b", Refused},
        {"gd:a/..", Refused},
        {"gd:.", Refused},
        {"gd:./a", Refused},
        {"gd:a/./b", Refused},
        {"gd:a/.", Refused},
        {"..:x", Refused},
        {".:x", Refused},
        {"gd", Refused},
        {"relative/dir", Refused},
        {"./x", Refused},
        {"a/b:c", Refused},
        {"", Refused},
        {"~/x", Refused},
    };
    for (const auto& [word, reading] : spellings) {
        // Among the lines built here only restic's begin with -r, so the first word is enough to
        // choose the program.
        const auto admitted = [&](const std::vector<std::string>& args) {
            return check(args[0] == "-r" ? "binaries/restic" : "binaries/rclone", args) == std::nullopt;
        };
        // lsjson and mkdir take a remote and nothing else, so a Local word fails here although
        // copy below accepts it.
        EXPECT_EQ(admitted({"lsjson", word}), reading == Remote) << "[" << word << "]";
        EXPECT_EQ(admitted({"mkdir", word}), reading == Remote) << "[" << word << "]";
        // restic reaches a remote through the prefix "rclone:", and the rest has to obey the same
        // rules as a place given to rclone itself.
        EXPECT_EQ(admitted({"-r", "rclone:" + word, "init"}), reading == Remote) << "[" << word << "]";
        // A copy may run between remotes and local folders in both directions. The word is tried
        // as source here and as destination and moved source in the next two lines.
        EXPECT_EQ(admitted({"copy", word, at("out")}), reading != Refused) << "[" << word << "]";
        EXPECT_EQ(admitted({"sync", "gd:", word}), reading != Refused) << "[" << word << "]";
        EXPECT_EQ(admitted({"move", word, "gd:"}), reading != Refused) << "[" << word << "]";
        // Only the source of a mount varies. The mount point is a folder that exists and is empty,
        // so it cannot be the cause of a refusal.
        EXPECT_EQ(admitted({"mount", word, at("empty")}), reading == Remote) << "[" << word << "]";
        // Without the prefix a repository has to be a local absolute path, so even "gd:" fails
        // here. The target of a restore follows the same rule.
        EXPECT_EQ(admitted({"-r", word, "init"}), reading == Local) << "[" << word << "]";
        EXPECT_EQ(admitted({"-r", at("repo"), "restore", "--target", word, "--", "abc"}), reading == Local)
            << "[" << word << "]";
    }
    EXPECT_EQ(check("binaries/rclone", {"lsjson", "gd:../x"}),
              R"(refused: "gd:../x" is not a configured remote and a path)");
    // The folder "empty" does exist below the root, but a relative name would depend on the tool's
    // working directory.
    EXPECT_EQ(check("binaries/rclone", {"mount", "gd:", "empty"}),
              R"(refused: "empty" is not a local folder given by its absolute path)");
    // A remote only the environment defines is configured as well; none is
    // while the configuration cannot be read.
    remotes_.getenv = [](const std::string& name) {
        // The variable's name holds the remote's name in capitals. That is why both onlyenv and
        // ONLYENV find it below, while "GD" does not find the section "gd" in the table above.
        return name == "RCLONE_CONFIG_ONLYENV_TYPE" ? std::optional<std::string>("drive") : std::nullopt;
    };
    EXPECT_EQ(check("binaries/rclone", {"lsjson", "onlyenv:x"}), std::nullopt);
    EXPECT_EQ(check("binaries/rclone", {"lsjson", "ONLYENV:x"}), std::nullopt);
    remotes_.failure = "broken";
    // gd was admitted at the start of this test. With a failure recorded its section no longer
    // counts, even for reading.
    EXPECT_NE(check("binaries/rclone", {"lsjson", "gd:x"}), std::nullopt);
}

// A remote is followed through the user's remotes, as rclone follows it, to
// wherever it ends on the local disk; what cannot be followed counts as
// reaching any folder there.
TEST_F(ToolPolicy, WritesThroughRemotesThatEndOnTheLocalDiskAreCheckedThere) {
    // Some of these end in a known folder: "data:app" goes through disk to data/app, "both:mine
    // here/data/app" uses the upstream home, "layers over app:app/y" reaches cache/app/y, and
    // "secret:" stores below data, which holds data/app. "home:" and "both:" cover the root
    // itself. The rest cannot be followed: an unknown type, an alias without a target, a remote
    // made on the spot, and cache folders that are relative or contain a variable. "cached" points
    // at the cloud but keeps its uploads inside data/app.
    const std::vector<std::string> refused = {
        "disk:" + at("data/app"),
        "disk:" + at("link-to-data") + "/y",
        "home:data/app",
        "home:",
        "home:/data/app/sub",
        "home:config/rclone",
        "data:app",
        "secret:anything",
        "both:mine here/data/app",
        "both:",
        "layers over app:app/y",
        "chunks:data/app/f",
        "odd:x",
        "cached relative:x",
        "cached expanded:x",
        "settings:x",
        "spot:x",
        "lost:x",
        "cached:x",
    };
    // The protected path behind "gd:" or "both:cloud/" is a path in the cloud and harms nothing
    // here. "safe secret" ends in scratch/c, and "data:x" in data/x beside the protected folder.
    // "layers:data/app" would land in cache/data/app or scratch/u/data/app, neither of which is
    // protected. "cached elsewhere" keeps its chunks and database in folders outside the
    // application's own.
    const std::vector<std::string> admitted = {
        "gd:" + at("data/app"), "disk:" + at("elsewhere"),
        "home:elsewhere/x",     "data:x",
        "safe secret:anything", "both:cloud/data/app",
        "layers:data/app",      "chunks:elsewhere",
        "cached elsewhere:x",   "slashed:x",
    };
    for (const auto& place : refused) {
        // Four ways of writing: as a copy's or a sync's destination, as a new folder, and as the
        // source of a move, whose files are deleted once they are moved.
        const std::vector<std::vector<std::string>> lines = {
            {"copy", at("full"), place}, {"move", place, at("out")}, {"sync", "gd:", place}, {"mkdir", place}};
        for (const auto& args : lines) {
            const auto refusal = check("binaries/rclone", args);
            ASSERT_TRUE(refusal.has_value()) << line_of("rclone", args);
            // The beginning is compared because the reason after it differs by remote. The place
            // is quoted as it was given, not as it was resolved.
            EXPECT_TRUE(refusal->starts_with("refused: no tool may write to \"" + place + "\": ")) << *refusal;
        }
        // A mounted remote can be written through the mount point, so its source counts as written
        // although the command only names it for reading.
        EXPECT_NE(check("binaries/rclone", {"mount", place, at("empty")}), std::nullopt) << place;
        // init creates the repository's files on the remote, so the place behind "rclone:" is
        // followed like any other destination.
        EXPECT_NE(check("binaries/restic", {"-r", "rclone:" + place, "init"}), std::nullopt) << place;
        // Reading is not writing.
        EXPECT_EQ(check("binaries/rclone", {"lsjson", place}), std::nullopt) << place;
        // As the source of a copy the same place is only read. This sets it apart from the move
        // above, which names it in the same position.
        EXPECT_EQ(check("binaries/rclone", {"copy", place, at("out")}), std::nullopt) << place;
    }
    for (const auto& place : admitted) {
        EXPECT_EQ(check("binaries/rclone", {"copy", at("full"), place}), std::nullopt) << place;
        EXPECT_EQ(check("binaries/rclone", {"mkdir", place}), std::nullopt) << place;
        // The lines that were refused above are admitted here with another place, so it is the
        // place that decides and not the subcommand.
        EXPECT_EQ(check("binaries/restic", {"-r", "rclone:" + place, "init"}), std::nullopt) << place;
    }
    // The refusal gives both ends: the remote as written and the local folder it leads to. Without
    // the second, nobody could tell from "home:data/app" why it is protected.
    EXPECT_EQ(check("binaries/rclone", {"mkdir", "home:data/app"}),
              "refused: no tool may write to \"home:data/app\": it ends on the local disk at \"" + root_.string() +
                  "/data/app\", which lies in or holds \"" + at("data/app") +
                  "\", where the application or rclone keeps its own files");
    // There is no folder to name here, so the text gives the remote and the type that stopped the
    // search. A type that is not known counts as reaching the local disk, not as being in the
    // cloud.
    EXPECT_EQ(check("binaries/rclone", {"mkdir", "odd:x"}),
              "refused: no tool may write to \"odd:x\": rclone's remote \"odd\" has the type \"someday\", which "
              "this application cannot follow, so it may reach any folder of the local disk");
}

// An admitted command hands on the local places it writes, as the check
// resolved them, and whether the tool makes each one that is missing: a
// destination yes; a move's source or a repository other than one being
// made only where it is.
TEST_F(ToolPolicy, AnAdmittedCommandNamesTheLocalPlacesItWrites) {
    stdfs::create_directories(root_ / "real");
    // Places that go through "linked" must be reported under "real", because the resolved path is
    // what was checked.
    stdfs::create_symlink(root_ / "real", root_ / "linked");
    using Written = std::vector<std::pair<std::string, bool>>;
    // The flag in each expected pair is true where the tool makes a missing folder and false where
    // the place has to exist already.
    struct Case {
        std::string program;
        std::vector<std::string> args;
        Written written;
    };
    // "linked/new/../dst" becomes real/dst: the link is resolved and "new", which does not exist,
    // is cancelled by "..". A move lists its source before its destination. A copy to the cloud
    // and a listing write nothing on this disk, so their lists are empty. A repository is listed
    // even for snapshots, with false, and with true only for init. A restore has two places, the
    // repository first and then the target.
    const std::vector<Case> cases = {
        {"binaries/rclone", {"copy", "gd:", at("linked/new/../dst")}, {{at("real/dst"), true}}},
        {"binaries/rclone", {"sync", at("full"), "scratch:x"}, {{at("scratch/x"), true}}},
        {"binaries/rclone", {"move", "home:a", at("b")}, {{at("a"), false}, {at("b"), true}}},
        {"binaries/rclone", {"move", at("full"), "gd:x"}, {{at("full"), false}}},
        {"binaries/rclone", {"mkdir", "disk:" + at("m")}, {{at("m"), true}}},
        {"binaries/rclone", {"copy", at("full"), "gd:x"}, {}},
        {"binaries/rclone", {"lsjson", "disk:" + at("full")}, {}},
        {"binaries/restic", {"-r", at("repo"), "init"}, {{at("repo"), true}}},
        {"binaries/restic", {"-r", at("repo"), "snapshots", "--json"}, {{at("repo"), false}}},
        {"binaries/restic",
         {"-r", at("repo"), "restore", "abc1", "--target", at("linked/t"), "--json"},
         {{at("repo"), false}, {at("real/t"), true}}},
        {"binaries/restic", {"-r", "rclone:scratch:r", "unlock"}, {{at("scratch/r"), false}}},
        {"binaries/restic", {"-r", "rclone:scratch:r", "init"}, {{at("scratch/r"), true}}},
    };
    for (const auto& [program, args, expected] : cases) {
        // A new list for each case, so places from an earlier command cannot be taken for this
        // one's.
        std::vector<services::WrittenPlace> written;
        places_.written = &written;
        EXPECT_EQ(check(program, args), std::nullopt) << line_of(program, args);
        Written got;
        // The service's own type is turned into plain pairs, which can be compared and printed by
        // the test.
        for (const auto& place : written) got.emplace_back(place.path, place.made);
        EXPECT_EQ(got, expected) << line_of(program, args);
    }
    // The last list went out of scope with the loop, so the pointer must not be left behind for a
    // later check.
    places_.written = nullptr;
}

// rclone puts its environment before the file: a remote's own entries, then
// its type's, and remotes that only the environment defines.
TEST_F(ToolPolicy, RemotesAreFollowedWithTheEnvironmentRcloneReads) {
    std::map<std::string, std::string> env;
    // The lookup refers to the local map and does not copy it. Each assignment to env below
    // therefore takes effect at the next check, even though the configuration around the lookup is
    // copied.
    remotes_.getenv = [&env](const std::string& name) {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    const auto copy_to = [&](const std::string& place) {
        return check("binaries/rclone", {"copy", at("full"), place});
    };
    // Without variables scratch keeps its target from the configuration, so this goes to
    // scratch/data/app, which is unprotected in spite of its ending.
    EXPECT_EQ(copy_to("scratch:data/app"), std::nullopt);
    // This variable applies to remotes of type alias and goes before the configuration. scratch
    // now points at the root, and the same words reach the protected data/app.
    env = {{"RCLONE_ALIAS_REMOTE", root_.string()}};
    EXPECT_NE(copy_to("scratch:data/app"), std::nullopt);
    // Both variables are set, and the remote's own goes before its type's. scratch leads to
    // elsewhere/data/app and is admitted again.
    env = {{"RCLONE_ALIAS_REMOTE", root_.string()}, {"RCLONE_CONFIG_SCRATCH_REMOTE", at("elsewhere")}};
    EXPECT_EQ(copy_to("scratch:data/app"), std::nullopt);
    // Even the type can be replaced. gd becomes a local remote, so the path behind its colon is
    // now a path on this disk.
    env = {{"RCLONE_CONFIG_GD_TYPE", "local"}};
    EXPECT_NE(copy_to("gd:" + at("data/app")), std::nullopt);
    // The remote exists only in these two variables. It points at data, so "app" is the protected
    // folder and "other" a free one beside it.
    env = {{"RCLONE_CONFIG_ONLYENV_TYPE", "alias"}, {"RCLONE_CONFIG_ONLYENV_REMOTE", at("data")}};
    EXPECT_NE(copy_to("onlyenv:app"), std::nullopt);
    EXPECT_EQ(copy_to("onlyenv:other"), std::nullopt);
    // A configuration that cannot be read leaves every remote unknown.
    remotes_.failure = "broken";
    // gd would be in the cloud, but with the configuration unreadable that is not known, and a
    // write has to be refused.
    EXPECT_NE(copy_to("gd:x"), std::nullopt);
}

// Where rclone looks for its configuration, checked against rclone 1.60
// itself: beside its executable, $XDG_CONFIG_HOME/rclone, ~/.config/rclone
// (also when XDG_CONFIG_HOME is set), ~/.rclone.conf; RCLONE_CONFIG first.
TEST(ToolPlaces, RclonesConfigurationIsChosenAsRcloneChoosesIt) {
    gchar* made = g_dir_make_tmp("tool-places-XXXXXX", nullptr);
    const stdfs::path root = made;
    g_free(made);
    // Copies the value, since the pointer from g_getenv may become invalid when the variable is
    // changed. An unset variable stays apart from an empty one.
    const auto keep = [](const char* name) {
        const char* value = g_getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    // The values are taken before the first g_setenv below, as afterwards the originals would be
    // lost to this process and the tests that follow.
    const auto saved = std::vector<std::pair<const char*, std::optional<std::string>>>{
        {"HOME", keep("HOME")}, {"XDG_CONFIG_HOME", keep("XDG_CONFIG_HOME")}, {"RCLONE_CONFIG", keep("RCLONE_CONFIG")}};
    // The xdg folder is named but not created, so the first choice below is made while that folder
    // is missing.
    const auto bin = root / "bin", home = root / "home", xdg = root / "xdg";
    stdfs::create_directories(bin);
    stdfs::create_directories(home);
    g_setenv("HOME", home.c_str(), true);
    g_setenv("XDG_CONFIG_HOME", xdg.c_str(), true);
    g_unsetenv("RCLONE_CONFIG");
    // The search runs again at each call and sees the files and variables as they are at that
    // moment.
    const auto chosen = [&] { return services::rclone_config_search(bin.string()).chosen; };
    // The files are left empty, because the choice depends on which file exists and not on what it
    // says.
    const auto put = [](const stdfs::path& file) {
        stdfs::create_directories(file.parent_path());
        std::ofstream(file) << "";
    };
    EXPECT_EQ(chosen(), (xdg / "rclone/rclone.conf").string());  // none yet: the first folder's
    // From here on the files appear from the last place searched to the first, and none is removed
    // until later. Each new file must win over all those before it, which checks the whole order
    // in four steps.
    put(home / ".rclone.conf");
    EXPECT_EQ(chosen(), (home / ".rclone.conf").string());
    put(home / ".config/rclone/rclone.conf");
    EXPECT_EQ(chosen(), (home / ".config/rclone/rclone.conf").string());
    put(xdg / "rclone/rclone.conf");
    EXPECT_EQ(chosen(), (xdg / "rclone/rclone.conf").string());
    put(bin / "rclone.conf");
    EXPECT_EQ(chosen(), (bin / "rclone.conf").string());
    // The file named here does not exist. The variable wins without it, over four files that do.
    g_setenv("RCLONE_CONFIG", (root / "set.conf").c_str(), true);
    EXPECT_EQ(chosen(), (root / "set.conf").string());
    g_unsetenv("RCLONE_CONFIG");
    // With this variable unset and the file beside the executable removed, two candidates remain.
    // The one in .config has to win over .rclone.conf in the home folder.
    g_unsetenv("XDG_CONFIG_HOME");
    stdfs::remove(bin / "rclone.conf");
    EXPECT_EQ(chosen(), (home / ".config/rclone/rclone.conf").string());
    // Every one of them is protected, whichever is chosen; the folders named for rclone whole.
    const auto places = services::tool_places("org.example.app", bin.string());
    // bin/rclone.conf was deleted above and still has to be listed, since a tool could create it
    // and rclone would then read it first.
    for (const auto& place : {bin.string(), (bin / "rclone.conf").string(), (home / ".config/rclone").string(),
                              (home / ".rclone.conf").string()}) {
        EXPECT_NE(std::find(places.own_places.begin(), places.own_places.end(), place), places.own_places.end())
            << place;
    }
    // The checks before this point do not end the test when they fail, so the restoring is
    // reached. A variable that was unset is removed again and not set to an empty text.
    for (const auto& [name, value] : saved) {
        if (value) {
            g_setenv(name, value->c_str(), true);
        } else {
            g_unsetenv(name);
        }
    }
    stdfs::remove_all(root);
}

// rclone and restic find a nested subcommand word by word, knowing at each
// level only its own options: one they do not know there takes the next word
// as its value, and "--" ends the search. Whatever stands before the
// subcommand could be read otherwise, so only restic's repository may.
TEST_F(ToolPolicy, ReadsTheSubcommandAsTheToolsFindIt) {
    // The words that follow a remote's name in config create: its type and settings. The tests put
    // the name "update" in front, which is also the name of an rclone subcommand.
    const std::vector<std::string> webdav = {"webdav", "url=http://127.0.0.1:9", "user=u", "pass=p"};
    // head is taken by value and extended, so the shared tail can be used again for the next case.
    const auto line = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // name is the subcommand as the grammar found it. The refusal can only give it if the search
    // went on past the misplaced option.
    const auto before = [](const std::string& name, const std::string& option) {
        return "refused: " + name + " is not run with the option " + option + " before its subcommand";
    };
    const std::string ended = R"( is not run with "--" before its subcommand)";
    // These commands need no environment, so a case holds just the words and the full refusal.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string refusal;
    };
    const std::string repo = at("repo");
    // With --stats the value "1s" stands before copy as a word of its own, and the grammar has to
    // skip it to name copy in the refusal. In the restic cases the repository before the
    // subcommand is fine and the option or "--" beside it is what gets refused.
    const std::vector<Case> cases = {
        // rclone runs "config update create …" for these, changing the remote named "create".
        {"binaries/rclone", line({"config", "--obscure", "create", "update"}, webdav),
         before("rclone config create", "--obscure")},
        {"binaries/rclone", line({"config", "--non-interactive", "create", "update"}, webdav),
         before("rclone config create", "--non-interactive")},
        // With "=" rclone reads the subcommand as the grammar does; still not what the page builds.
        {"binaries/rclone", line({"config", "--obscure=true", "create", "update"}, webdav),
         before("rclone config create", "--obscure")},
        {"binaries/rclone", line({"--obscure", "config", "create", "update"}, webdav),
         before("rclone config create", "--obscure")},
        {"binaries/rclone", {"config", "--", "delete", "gd"}, "refused: rclone config delete" + ended},
        {"binaries/rclone", {"--", "config", "dump"}, "refused: rclone config dump" + ended},
        // rclone takes "lsjson" as the value of an option its top level does not know.
        {"binaries/rclone", {"--no-mimetype", "lsjson", "gd:"}, before("rclone lsjson", "--no-mimetype")},
        // Global options rclone does read there.
        {"binaries/rclone", {"--fast-list", "lsjson", "gd:"}, before("rclone lsjson", "--fast-list")},
        {"binaries/rclone", {"--stats", "1s", "copy", "gd:a", at("out")}, before("rclone copy", "--stats")},
        {"binaries/rclone", {"--stats=1s", "copy", "gd:a", at("out")}, before("rclone copy", "--stats")},
        // restic: only its repository before the subcommand.
        {"binaries/restic", {"-r", repo, "--", "snapshots"}, "refused: restic snapshots" + ended},
        {"binaries/restic", {"--json", "-r", repo, "snapshots"}, before("restic snapshots", "--json")},
        {"binaries/restic", {"--mode", "raw-data", "-r", repo, "stats"}, before("restic stats", "--mode")},
    };
    // The expected text names the subcommand as well as the option, so a line that was read as
    // "config update" would fail here even if it was refused.
    for (const auto& c : cases) EXPECT_EQ(check(c.program, c.args), c.refusal) << line_of(c.program, c.args);

    // After the subcommand's last word the tools read every option as the grammar does.
    for (const auto& args : std::vector<std::vector<std::string>>{
             line(line({"config", "create", "update"}, webdav), {"--non-interactive", "--obscure"}),
             line({"config", "create", "update", "--obscure"}, webdav),
             line({"config", "create", "--", "update"}, webdav),
             {"config", "dump", "--"},
         }) {
        // The words of the first cases, now with their options moved behind create. "--" is
        // admitted there too, both before the remote's name and at the end of config dump, where
        // nothing follows.
        EXPECT_EQ(check("binaries/rclone", args), std::nullopt) << line_of("binaries/rclone", args);
    }
    // The three ways of giving a repository before the subcommand: the short option, the long one,
    // and the long one joined to its value by "=".
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-r", repo, "snapshots", "--json"},
             {"--repo", repo, "snapshots"},
             {"--repo=" + repo, "snapshots"},
         }) {
        EXPECT_EQ(check("binaries/restic", args), std::nullopt) << line_of("binaries/restic", args);
    }
}

TEST(ToolPlaces, NameTheApplicationsFoldersTheExecutablesAndRclonesConfiguration) {
    const auto places = services::tool_places("org.example.app", "/opt/app");
    EXPECT_EQ(places.binary_dir, "/opt/app");
    // The application's three folders come first in the list, and the test relies on that order.
    // It also needs at least three entries, as the index is not checked.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(places.own_places[i].find("org.example.app"), std::string::npos);
    // Looks for the exact text, so a place written in another way, say with a slash at its end,
    // would count as missing.
    const auto has = [&](const std::string& place) {
        return std::find(places.own_places.begin(), places.own_places.end(), place) != places.own_places.end();
    };
    EXPECT_TRUE(has("/opt/app"));
    // The configuration beside the executable is listed by name although /opt/app need not exist.
    // The list is made of paths and does not depend on what is on disk.
    EXPECT_TRUE(has("/opt/app/rclone.conf"));
    // Which file is chosen depends on the machine's home folder and variables, which this test
    // leaves alone, so only the end of the path can be checked.
    EXPECT_TRUE(places.rclone_config.ends_with("rclone.conf")) << places.rclone_config;
}

}  // namespace
}  // namespace moravel
