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
    AppService() {
        add_operation("name", answer([](const manifest::Identity& identity) { return identity.product_name; }));
        add_operation("version", answer([](const manifest::Identity& identity) { return identity.version; }));
        add_operation("identifier", answer([](const manifest::Identity& identity) { return identity.identifier; }));
        add_operation("shell_version", [](shell::PageCall call, const manifest::Scope&) {
            call.responder.resolve(platform::shell_version());
        });
        add_operation("bundle_type", [](shell::PageCall call, const manifest::Scope&) {
            call.responder.resolve(kUnknownBundleType);
        });
    }

    std::string_view name() const override { return "app"; }

    void setup(shell::ShellContext& context) override { manifest_ = &context.manifest(); }

private:
    template <typename Fact>
    Handler answer(Fact fact) {
        return [this, fact](shell::PageCall call, const manifest::Scope&) {
            if (manifest_ == nullptr) return call.responder.reject("the application manifest is not loaded");
            call.responder.resolve(fact(manifest_->config.identity));
        };
    }

    const manifest::ApplicationManifest* manifest_ = nullptr;
};

class PathService final : public shell::Service {
public:
    PathService() {
        add("basename", [](const CallArgs& args) {
            const std::string path = args.text("path");
            return path_ops::basename(path, args.optional_text("ext").value_or(""));
        });
        add("dirname", [](const CallArgs& args) { return path_ops::dirname(args.text("path")); });
        add("extname", [](const CallArgs& args) { return path_ops::extname(args.text("path")); });
        add("is_absolute", [](const CallArgs& args) { return path_ops::is_absolute(args.text("path")); });
        add("join", [](const CallArgs& args) { return path_ops::join(args.texts("paths")); });
        add("normalize", [](const CallArgs& args) { return path_ops::normalize(args.text("path")); });
        add("resolve", [](const CallArgs& args) { return path_ops::resolve(args.texts("paths"), current_dir()); });
        add("resolve_directory", [this](const CallArgs& args) { return resolve_directory(args); });
    }

    std::string_view name() const override { return "path"; }

    void setup(shell::ShellContext& context) override { identifier_ = context.manifest().config.identity.identifier; }

private:
    template <typename Answer>
    void add(std::string_view operation, Answer answer) {
        add_operation(operation, [answer](shell::PageCall call, const manifest::Scope&) {
            try {
                call.responder.resolve(answer(CallArgs(call.args, call.command)));
            } catch (const ArgsError& error) {
                call.responder.reject(error.what());
            }
        });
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

void register_core_services(shell::ApplicationBuilder& builder) {
    builder.register_service(make_app_service()).register_service(make_path_service());
}

}  // namespace moravel::services
