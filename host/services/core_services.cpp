#include "services/core_services.h"

#include <glib.h>

#include <filesystem>

#include "manifest/manifest.h"
#include "platform/paths.h"
#include "platform/shell_info.h"
#include "services/call_args.h"
#include "services/path_ops.h"

namespace moravel::services {
namespace {

// There is no installer kind on this system; the same text the Windows build
// uses for one it does not recognise.
constexpr const char* kUnknownBundleType = "UNK";

std::string in_folder(const char* folder, const std::string& name) { return path_ops::join({folder, name}); }

std::optional<std::string> special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (dir == nullptr) return std::nullopt;
    return std::string(dir);
}

class AppService final : public shell::Service {
public:
    std::string_view name() const override { return "app"; }

    bool has_operation(std::string_view op) const override {
        return op == "name" || op == "version" || op == "identifier" || op == "shell_version" || op == "bundle_type";
    }

    void setup(shell::ShellContext& context) override { manifest_ = &context.manifest(); }

    void call(std::string_view op, shell::PageCall call, const manifest::Scope&) override {
        if (op == "shell_version") return call.responder.resolve(platform::shell_version());
        if (op == "bundle_type") return call.responder.resolve(kUnknownBundleType);
        if (manifest_ == nullptr) return call.responder.reject("the application manifest is not loaded");
        const auto& identity = manifest_->config.identity;
        if (op == "name") return call.responder.resolve(identity.product_name);
        if (op == "version") return call.responder.resolve(identity.version);
        call.responder.resolve(identity.identifier);
    }

private:
    const manifest::ApplicationManifest* manifest_ = nullptr;
};

class PathService final : public shell::Service {
public:
    std::string_view name() const override { return "path"; }

    bool has_operation(std::string_view op) const override {
        return op == "basename" || op == "dirname" || op == "extname" || op == "is_absolute" || op == "join" ||
               op == "normalize" || op == "resolve" || op == "resolve_directory";
    }

    void setup(shell::ShellContext& context) override { identifier_ = context.manifest().config.identity.identifier; }

    void call(std::string_view op, shell::PageCall call, const manifest::Scope&) override {
        try {
            call.responder.resolve(answer(op, CallArgs(call.args, call.command)));
        } catch (const ArgsError& error) {
            call.responder.reject(error.what());
        }
    }

private:
    nlohmann::json answer(std::string_view op, const CallArgs& args) const {
        if (op == "join") return path_ops::join(args.texts("paths"));
        if (op == "resolve") return path_ops::resolve(args.texts("paths"), current_dir());
        if (op == "resolve_directory") return resolve_directory(args);
        const std::string path = args.text("path");
        if (op == "basename") return path_ops::basename(path, args.optional_text("ext").value_or(""));
        if (op == "dirname") return path_ops::dirname(path);
        if (op == "extname") return path_ops::extname(path);
        if (op == "is_absolute") return path_ops::is_absolute(path);
        return path_ops::normalize(path);
    }

    std::string resolve_directory(const CallArgs& args) const {
        const std::string name = args.text("directory");
        auto base = base_directory(name, identifier_);
        if (!base) throw ArgsError("no folder for the base directory \"" + name + "\" on this system");
        const auto below = args.optional_text("path");
        return below ? path_ops::join({*base, *below}) : *base;
    }

    static std::string current_dir() {
        std::error_code error;
        auto cwd = std::filesystem::current_path(error);
        return error ? std::string("/") : cwd.string();
    }

    std::string identifier_ = manifest::kApplicationIdentifier;
};

}  // namespace

std::optional<std::string> base_directory(std::string_view name, const std::string& identifier) {
    if (name == "appData" || name == "appLocalData") return platform::app_data_dir(identifier);
    if (name == "appConfig") return in_folder(g_get_user_config_dir(), identifier);
    if (name == "appCache") return in_folder(g_get_user_cache_dir(), identifier);
    if (name == "cache") return platform::user_cache_dir();
    if (name == "config") return std::string(g_get_user_config_dir());
    if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "desktop") return special_dir(G_USER_DIRECTORY_DESKTOP);
    if (name == "document") return special_dir(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture") return special_dir(G_USER_DIRECTORY_PICTURES);
    if (name == "audio") return special_dir(G_USER_DIRECTORY_MUSIC);
    if (name == "video") return special_dir(G_USER_DIRECTORY_VIDEOS);
    if (name == "public") return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (name == "template") return special_dir(G_USER_DIRECTORY_TEMPLATES);
    return std::nullopt;
}

std::unique_ptr<shell::Service> make_app_service() { return std::make_unique<AppService>(); }
std::unique_ptr<shell::Service> make_path_service() { return std::make_unique<PathService>(); }

}  // namespace moravel::services
