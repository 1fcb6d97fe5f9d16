#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/tool_policy.h"

namespace moravel {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> check(const char* program, std::vector<std::string> args, Env env = {}) {
    return services::check_tool_command({program, args, env, "/opt/moravel"});
}

const std::string kRcloneArgs = "rclone.args=" + std::string(services::kResticRcloneArgs);

// Every command form the page's tool layers build is admitted.
TEST(ToolPolicy, AdmitsTheCommandLinesTheToolLayersBuild) {
    const Env restic_env = {{"RESTIC_PASSWORD", "secret"},
                            {"PATH", "/opt/moravel:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
                            {"RCLONE_CONFIG", "/home/u/other rclone.conf"}};
    const std::vector<std::pair<const char*, std::vector<std::string>>> admitted = {
        {"binaries/rclone", {"config", "create", "gd", "drive", "config_is_local=true", "--obscure"}},
        {"binaries/rclone",
         {"config", "create", "box", "sftp", "host=h", "user=u", "pass=p w", "port=22", "--non-interactive", "--obscure"}},
        {"binaries/rclone", {"config", "create", "j", "jottacloud", "config_type=standard", "config_login_token=x",
                             "--non-interactive", "--obscure"}},
        {"binaries/rclone", {"config", "delete", "gd"}},
        {"binaries/rclone", {"config", "dump"}},
        {"binaries/rclone",
         {"lsjson", "gd:my files/50%", "--fast-list", "--no-mimetype", "--no-modtime", "--metadata=false"}},
        {"binaries/rclone", {"lsjson", "gd:", "--fast-list", "--no-mimetype", "--no-modtime", "--metadata=false"}},
        {"binaries/rclone", {"mkdir", "gd:a/b"}},
        {"binaries/rclone", {"copy", "gd:photos/2024", "/home/u/a:b", "--progress", "--stats=1s",
                             "--log-format=date,time,microseconds", "--disable-http2"}},
        {"binaries/rclone", {"copy", "/home/u/src", "gd:dst", "--progress", "--no-unicode-normalization", "--use-json-log",
                             "--stats-file-name-length=0"}},
        {"binaries/rclone", {"move", "./-x", "gd:", "--progress"}},
        {"binaries/rclone", {"sync", "/home/u/src", "gd:dst", "--progress"}},
        {"binaries/rclone", {"mount", "gd:media", "/mnt/m", "--vfs-cache-mode", "writes", "--dir-cache-time", "5m",
                             "--poll-interval", "1m", "--read-only", "--vfs-cache-max-size", "10G"}},
        {"binaries/rclone", {"nfsmount", "gd:", "/mnt/m", "--vfs-cache-mode", "full"}},
        {"binaries/rclone", {"version"}},
        {"binaries/restic", {"-r", "/backups/repo", "init"}},
        {"binaries/restic", {"-r", "rclone:gd:backups", "snapshots", "--json"}},
        {"binaries/restic", {"-r", "/r", "stats", "--mode", "raw-data", "--json"}},
        {"binaries/restic", {"-r", "/r", "stats", "--json"}},
        {"binaries/restic", {"-r", "/r", "forget", "--", "--password-command=x"}},
        {"binaries/restic", {"-r", "rclone:gd:b", "-o", kRcloneArgs, "backup", "--json", "--exclude", "*.tmp", "--",
                             "a", "-p", "--password-file=/etc/shadow"}},
        {"binaries/restic", {"-r", "/r", "restore", "--target", "/home/u/out", "--json", "--", "abc123"}},
        {"binaries/restic", {"-r", "/r", "backup", "--json", "--exclude", "-p*.tmp", "--", "a"}},
        {"binaries/restic", {"-r", "/r", "restore", "--target", "-o", "--json", "--", "abc123"}},
        {"binaries/restic", {"-r", "rclone:gd:backups", "unlock"}},
        {"binaries/restic", {"version"}},
    };
    for (const auto& [program, args] : admitted) {
        const bool restic = std::string(program) == "binaries/restic";
        std::string line = program;
        for (const auto& arg : args) line += " " + arg;
        EXPECT_EQ(check(program, args, restic ? restic_env : Env{}), std::nullopt) << line;
    }
}

// Forms that would run another program, read a file or a secret from
// elsewhere, or change what the tool loads, are refused with a reason.
TEST(ToolPolicy, RefusesWhatRunsProgramsOrReadsElsewhere) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        Env env;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"binaries/rclone", {"cat", "/etc/passwd"}, {}, R"(refused: rclone "cat" is not a command this application runs)"},
        {"binaries/rclone", {"serve", "http", "/"}, {}, R"(refused: rclone "serve" is not a command this application runs)"},
        {"binaries/rclone", {"copyto", "/etc/shadow", "/tmp/x"}, {}, R"(refused: rclone "copyto" is not a command this application runs)"},
        {"binaries/rclone", {"config", "show"}, {}, R"(refused: rclone config "show" is not a command this application runs)"},
        {"binaries/rclone", {"config"}, {}, "refused: rclone config  is not a command this application runs"},
        {"binaries/rclone", {}, {}, "refused: an rclone command needs a subcommand"},
        {"binaries/rclone", {"--config", "/tmp/c", "config", "dump"}, {}, "refused: rclone options must follow the subcommand"},
        {"binaries/rclone", {"config", "dump", "--config=/etc/x.conf"}, {}, "refused: the rclone option --config is not allowed"},
        {"binaries/rclone", {"lsjson", "gd:", "--password-command", "sh -c x"}, {}, "refused: the rclone option --password-command is not allowed"},
        {"binaries/rclone", {"lsjson", "gd:", "--sftp-server-command=x"}, {}, "refused: the rclone option --sftp-server-command is not allowed"},
        {"binaries/rclone", {"copy", "a", "b", "--files-from", "/etc/list"}, {}, "refused: the rclone option --files-from is not allowed"},
        {"binaries/rclone", {"copy", "a", "b", "--log-file=/tmp/log"}, {}, "refused: the rclone option --log-file is not allowed"},
        {"binaries/rclone", {"mount", "gd:", "/m", "--rc", "--rc-serve"}, {}, "refused: the rclone option --rc is not allowed"},
        {"binaries/rclone", {"lsjson", "gd:", "--drive-service-account-file", "/k"}, {}, "refused: the rclone option --drive-service-account-file is not allowed"},
        {"binaries/rclone", {"lsjson", ":local:/etc"}, {}, R"(refused: rclone remotes made up on the command line are not allowed: ":local:/etc")"},
        {"binaries/rclone", {"lsjson", ":sftp,server_command='sh -c x':"}, {}, R"(refused: rclone remotes made up on the command line are not allowed: ":sftp,server_command='sh -c x':")"},
        {"binaries/rclone", {"lsjson", "box,server_command=x:"}, {}, R"(refused: rclone remote options on the command line are not allowed: "box,server_command=x:")"},
        {"binaries/rclone", {"config", "create", "x", "sftp", "server_command=sh -c x", "--obscure"}, {}, R"(refused: the rclone setting "server_command" is not allowed)"},
        {"binaries/rclone", {"config", "create", "x", "sftp", "key_file=/etc/ssh/key", "--obscure"}, {}, R"(refused: the rclone setting "key_file" is not allowed)"},
        {"binaries/rclone", {"version"}, {{"RCLONE_CONFIG", "/etc/x"}}, "refused: the environment variable RCLONE_CONFIG is not allowed for rclone"},
        {"binaries/rclone", {"version"}, {{"LD_PRELOAD", "/tmp/x.so"}}, "refused: the environment variable LD_PRELOAD is not allowed for rclone"},
        {"binaries/restic", {"-r", "/r", "snapshots", "--password-command", "sh -c x"}, {}, "refused: the restic option --password-command is not allowed"},
        {"binaries/restic", {"--password-command=sh -c x", "-r", "/r", "snapshots"}, {}, "refused: the restic option --password-command is not allowed"},
        {"binaries/restic", {"-r", "/r", "-p", "/etc/secret", "snapshots"}, {}, "refused: the restic option -p is not allowed"},
        {"binaries/restic", {"-r", "/r", "-vp", "/etc/secret", "snapshots"}, {}, "refused: the restic option -vp is not allowed"},
        {"binaries/restic", {"--password-file", "/etc/secret", "-r", "/r", "init"}, {}, "refused: the restic option --password-file is not allowed"},
        {"binaries/restic", {"--repository-file", "/etc/r", "snapshots"}, {}, "refused: the restic option --repository-file is not allowed"},
        {"binaries/restic", {"-r", "/r", "backup", "--stdin-from-command", "--", "sh", "-c", "x"}, {}, "refused: the restic option --stdin-from-command is not allowed"},
        {"binaries/restic", {"-r", "/r", "backup", "--files-from", "/etc/list"}, {}, "refused: the restic option --files-from is not allowed"},
        {"binaries/restic", {"-r", "rclone:gd:b", "-o", "rclone.program=/bin/sh", "init"}, {}, R"(refused: the restic option "rclone.program=/bin/sh" is not allowed)"},
        {"binaries/restic", {"-r", "rclone:gd:b", "-o", "rclone.args=serve restic --stdio --password-command=x", "backup"}, {}, R"(refused: the restic option "rclone.args=serve restic --stdio --password-command=x" is not allowed)"},
        {"binaries/restic", {"-r", "sftp:-oProxyCommand=x:/r", "init"}, {}, R"(refused: restic sftp repositories are not allowed: "sftp:-oProxyCommand=x:/r")"},
        {"binaries/restic", {"-r", "rclone::local:/etc", "init"}, {}, R"(refused: rclone remotes made up on the command line are not allowed: ":local:/etc")"},
        {"binaries/restic", {"-r", "/r", "dump", "latest", "/etc/passwd"}, {}, R"(refused: restic "dump" is not a command this application runs)"},
        {"binaries/restic", {"-r", "/r"}, {}, "refused: a restic command needs a subcommand"},
        {"binaries/restic", {"-r", "/r", "unlock", "--remove-all"}, {}, "refused: the restic option --remove-all is not allowed"},
        {"binaries/restic", {"-r", "/r", "init"}, {{"RESTIC_PASSWORD_COMMAND", "sh -c x"}}, "refused: the environment variable RESTIC_PASSWORD_COMMAND is not allowed for restic"},
        {"binaries/restic", {"-r", "/r", "init"}, {{"RESTIC_PASSWORD_FILE", "/etc/x"}}, "refused: the environment variable RESTIC_PASSWORD_FILE is not allowed for restic"},
        {"binaries/restic", {"-r", "/r", "init"}, {{"LD_PRELOAD", "/tmp/x.so"}}, "refused: the environment variable LD_PRELOAD is not allowed for restic"},
        {"binaries/restic", {"-r", "rclone:gd:b", "init"}, {{"PATH", "/tmp/evil:/usr/bin"}}, R"(refused: the PATH folder "/tmp/evil" is not allowed for restic)"},
        {"binaries/restic", {"-r", "rclone:gd:b", "init"}, {{"PATH", ":/usr/bin"}}, R"(refused: the PATH folder "" is not allowed for restic)"},
        {"binaries/other", {"version"}, {}, "refused: no command of binaries/other is allowed"},
    };
    for (const auto& c : cases) {
        std::string line = c.program;
        for (const auto& arg : c.args) line += " " + arg;
        EXPECT_EQ(check(c.program, c.args, c.env), c.refusal) << line;
    }
}

}  // namespace
}  // namespace moravel
