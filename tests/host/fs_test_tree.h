// A scratch profile for the file service's tests: application data, a cache
// with restic's folder, and a folder outside both that must stay untouched.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "manifest/permissions.h"
#include "services/fs_scope.h"

namespace moravel::testing {

namespace stdfs = std::filesystem;

inline manifest::Scope path_scope(std::initializer_list<const char*> allow,
                                  std::initializer_list<const char*> deny = {}) {
    manifest::Scope scope;
    for (const auto* p : allow) scope.allow.push_back({{"path", p}});
    for (const auto* p : deny) scope.deny.push_back({{"path", p}});
    return scope;
}

// The scopes the shipped grant gives each file operation.
struct GrantedScopes {
    manifest::Scope exists = path_scope({"$APPDATA/**", "$CACHE/restic"});
    manifest::Scope app_data = path_scope({"$APPDATA/**"});  // mkdir, read, write, stat, rename
    manifest::Scope remove = path_scope({"$APPDATA/**", "$CACHE/restic", "$CACHE/restic/**"});
    manifest::Scope none;  // read_dir, read_file and the line readers
};

class TempTree {
public:
    TempTree() {
        std::string pattern = (stdfs::temp_directory_path() / "moravel-fs-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // Real folders, as the XDG base folders may be links themselves.
        root_ = stdfs::canonical(root_);
        stdfs::create_directories(app_data());
        stdfs::create_directories(cache() / "restic" / "data");
        stdfs::create_directories(outside());
        write(outside() / "secret.txt", "keep me");
    }
    ~TempTree() {
        std::error_code ec;
        stdfs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    stdfs::path root() const { return root_; }
    stdfs::path app_data() const { return root_ / "data" / "app.moravel.desktop"; }
    stdfs::path cache() const { return root_ / "cache"; }
    stdfs::path outside() const { return root_ / "outside"; }
    services::fs::FsRoots roots() const { return {app_data().string(), cache().string()}; }

    static void write(const stdfs::path& path, const std::string& text) {
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const stdfs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    stdfs::path root_;
};

}  // namespace moravel::testing
