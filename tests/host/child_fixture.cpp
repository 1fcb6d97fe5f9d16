// A stand-in child for the process service tests. Runs its arguments as a
// little script, left to right:
//   out TEXT / err TEXT      TEXT and a line feed on stdout / stderr
//   raw-out TEXT             TEXT alone on stdout
//   bytes HEX                the bytes spelled in HEX on stdout
//   repeat HEX N             those bytes N times over on stdout
//   out-lines N / err-lines N  N lines "out I" / "err I" on stdout / stderr
//   sleep MS                 sleeps
//   ignore-term              ignores SIGTERM from here on
//   term-exit CODE           exits with CODE on SIGTERM
//   env NAME                 "NAME=value" or "NAME unset" on stdout
//   cwd                      the working directory on stdout
//   stdin                    "stdin-eof" when standard input reads as empty at once
//   fds                      "fds" and the open descriptor numbers on stdout
//   pid                      "pid N" on stdout
//   touch PATH               creates the file PATH
//   grandchild MS            starts a process that holds stdout and stderr for MS
//   signal N                 raises signal N
//   exit CODE                exits with CODE
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int term_exit_code = 0;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::exit(120);
        done += static_cast<std::size_t>(n);
    }
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& op = args[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) {
                write_all(2, "child_fixture: " + op + " needs a value\n");
                std::exit(125);
            }
            return args[++i];
        };
        if (op == "out") {
            write_all(1, next() + "\n");
        } else if (op == "err") {
            write_all(2, next() + "\n");
        } else if (op == "raw-out") {
            write_all(1, next());
        } else if (op == "bytes") {
            const std::string hex = next();
            std::string bytes;
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
            }
            write_all(1, bytes);
        } else if (op == "repeat") {
            const std::string hex = next();
            std::string bytes;
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
            }
            const long n = std::stol(next());
            std::string block;
            for (long k = 0; k < n; ++k) block += bytes;
            write_all(1, block);
        } else if (op == "out-lines" || op == "err-lines") {
            const long n = std::stol(next());
            const bool out = op == "out-lines";
            std::string block;
            for (long k = 0; k < n; ++k) {
                block += (out ? "out " : "err ") + std::to_string(k) + "\n";
                if (block.size() > 4096) {
                    write_all(out ? 1 : 2, block);
                    block.clear();
                }
            }
            write_all(out ? 1 : 2, block);
        } else if (op == "sleep") {
            sleep_ms(std::stol(next()));
        } else if (op == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (op == "term-exit") {
            term_exit_code = std::stoi(next());
            ::signal(SIGTERM, [](int) { ::_exit(term_exit_code); });
        } else if (op == "env") {
            const std::string name = next();
            const char* value = std::getenv(name.c_str());
            write_all(1, value ? name + "=" + value + "\n" : name + " unset\n");
        } else if (op == "cwd") {
            char buffer[4096];
            write_all(1, std::string(::getcwd(buffer, sizeof buffer) ? buffer : "?") + "\n");
        } else if (op == "stdin") {
            char c;
            write_all(1, ::read(0, &c, 1) == 0 ? "stdin-eof\n" : "stdin-open\n");
        } else if (op == "fds") {
            std::string line = "fds";
            DIR* dir = ::opendir("/proc/self/fd");
            std::vector<int> fds;
            while (dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                const int fd = std::atoi(entry->d_name);
                if (fd != ::dirfd(dir)) fds.push_back(fd);
            }
            ::closedir(dir);
            std::sort(fds.begin(), fds.end());
            for (int fd : fds) line += " " + std::to_string(fd);
            write_all(1, line + "\n");
        } else if (op == "pid") {
            write_all(1, "pid " + std::to_string(::getpid()) + "\n");
        } else if (op == "touch") {
            std::ofstream(next()).put('\n');
        } else if (op == "grandchild") {
            const long ms = std::stol(next());
            const pid_t pid = ::fork();
            if (pid == 0) {
                sleep_ms(ms);
                ::_exit(0);
            }
            write_all(1, "grandchild " + std::to_string(pid) + "\n");
        } else if (op == "signal") {
            ::raise(std::stoi(next()));
        } else if (op == "exit") {
            return std::stoi(next());
        } else {
            write_all(2, "child_fixture: unknown command " + op + "\n");
            return 126;
        }
    }
    return 0;
}
