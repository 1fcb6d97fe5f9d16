/*
 * Answers the page's questions about the running application and does path arithmetic for it,
 * through two services built here and handed to the application builder. The constructors only
 * register handlers; setup later supplies what these need, a context pointer for the application
 * facts and the identifier for the path calls. A handler computes one value and resolves the
 * call's responder with it, or the call is refused with a text.
 */
#include "services/core_services.h"

#include <filesystem>

#include "manifest/manifest.h"
#include "platform/paths.h"
#include "services/call_args.h"
#include "services/path_ops.h"

namespace moravel::services {
namespace {

// There is no installer kind on this system; the same text the Windows build
// uses for one it does not recognise.
constexpr const char* kUnknownBundleType = "UNK";
constexpr const char* kManifestMissing = "the application manifest is not loaded";

class AppService final : public shell::Service {
public:
    AppService() {
        add_operation("name", answer([](const manifest::Identity& identity) { return identity.product_name; }));
        add_operation("version", answer([](const manifest::Identity& identity) { return identity.version; }));
        add_operation("identifier", answer([](const manifest::Identity& identity) { return identity.identifier; }));
        add_operation("shell_version", [this](shell::PageCall call, const manifest::Scope&) {
            if (context_ == nullptr) return call.responder.reject(kManifestMissing);
            call.responder.resolve(context_->desktop().engine_version());
        });
        add_operation("bundle_type",
                      [](shell::PageCall call, const manifest::Scope&) { call.responder.resolve(kUnknownBundleType); });
    }

    std::string_view name() const override { return "app"; }

    // Keeps a pointer, not a copy, so the context must outlive the calls that come later.
    void setup(shell::ShellContext& context) override { context_ = &context; }

private:
    // Wraps a function from identity to value as a handler. The context is looked up when the call
    // arrives, not when the constructor registers the handler, because setup has not run at that
    // point; a call before setup is rejected instead of dereferencing null.
    template <typename Fact>
    Handler answer(Fact fact) {
        return [this, fact](shell::PageCall call, const manifest::Scope&) {
            if (context_ == nullptr) return call.responder.reject(kManifestMissing);
            call.responder.resolve(fact(context_->manifest().config.identity));
        };
    }

    shell::ShellContext* context_ = nullptr;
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
    // Adapts a function of the arguments to a handler. The inner lambda captures call and answer
    // by reference, so it has to run before with_args returns.
    template <typename Answer>
    void add(std::string_view operation, Answer answer) {
        add_operation(operation, [answer](shell::PageCall call, const manifest::Scope&) {
            with_args(call, [&](const CallArgs& args) { call.responder.resolve(answer(args)); });
        });
    }

    // An unknown folder is raised as ArgsError, the type used for bad arguments. The optional path
    // is joined below the folder: "logs" under a base of "/data" gives "/data/logs".
    std::string resolve_directory(const CallArgs& args) const {
        const std::string name = args.text("directory");
        auto base = platform::base_directory(name, identifier_);
        if (!base) throw ArgsError("no folder for the base directory \"" + name + "\" on this system");
        const auto below = args.optional_text("path");
        return below ? path_ops::join({*base, *below}) : *base;
    }

    // Uses the error_code overload so that a deleted working directory does not throw; "/" then
    // takes its place, which keeps the base for resolve absolute.
    static std::string current_dir() {
        std::error_code error;
        auto cwd = std::filesystem::current_path(error);
        return error ? std::string("/") : cwd.string();
    }

    std::string identifier_ = manifest::kApplicationIdentifier;
};

}  // namespace

std::unique_ptr<shell::Service> make_app_service() { return std::make_unique<AppService>(); }
std::unique_ptr<shell::Service> make_path_service() { return std::make_unique<PathService>(); }

void register_core_services(shell::ApplicationBuilder& builder) {
    builder.register_service(make_app_service()).register_service(make_path_service());
}

}  // namespace moravel::services
