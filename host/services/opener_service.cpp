/*
 * Hands URLs to the desktop's default handler and paths to its file manager, for two page
 * operations and, with links on, for links the desktop reports. Both URL routes pass through
 * allowed_url with a scope first, and what gets opened is the target it returns, not the text that
 * came in. A page call that passes its checks is answered by the platform's callback, so its
 * responder moves into shared ownership before the work goes to the main thread.
 */
#include "services/opener_service.h"

#include <filesystem>
#include <system_error>

#include "log.h"
#include "manifest/manifest.h"
#include "platform/opener.h"
#include "services/call_args.h"
#include "services/path_ops.h"
#include "services/url_scope.h"

namespace moravel::services {
namespace {

// The callback keeps the responder alive until the platform reports: an error becomes a rejection
// naming `what`, no error resolves with null.
platform::OpenDone answer_with(std::shared_ptr<shell::Responder> responder, std::string what) {
    return [responder = std::move(responder), what = std::move(what)](std::optional<std::string> error) {
        if (error) {
            responder->reject("cannot open " + what + ": " + *error);
        } else {
            responder->resolve(nullptr);
        }
    };
}

class OpenerService final : public shell::Service {
public:
    explicit OpenerService(OpenerOptions options) : options_(options) {
        add_operation("open_url", [this](shell::PageCall call, const manifest::Scope& scope) {
            with_args(call, [&](const CallArgs& args) { open_url(call, args, scope); });
        });
        add_operation("reveal_item_in_dir", [this](shell::PageCall call, const manifest::Scope&) {
            with_args(call, [&](const CallArgs& args) { reveal(call, args); });
        });
    }

    std::string_view name() const override { return "opener"; }

    void setup(shell::ShellContext& context) override {
        // Kept even with links off, because on_main posts the page calls' work through it.
        context_ = &context;
        if (!options_.open_links) return;
        // Links get the scope every opener call has: the service's global one.
        manifest::Scope scope;
        // Without an "opener" entry the scope stays default constructed, and links are judged by
        // that. The callback below holds its own copy.
        const auto& globals = context.manifest().permissions.global_scopes;
        if (auto it = globals.find("opener"); it != globals.end()) scope = it->second;
        context.desktop().set_external_link_opener(
            [scope](const std::string& url, bool new_window, bool ctrl_or_shift) {
                if (!opens_externally(url, new_window, ctrl_or_shift)) return false;
                if (auto target = allowed_url(url, scope)) {
                    platform::open_in_default_handler(*target, [url](std::optional<std::string> error) {
                        if (error) log_debug("link not opened: " + url + ": " + *error);
                    });
                } else {
                    log_debug(url_not_allowed(url));
                }
                // A refused link counts as handled too: it is logged, and the desktop gets the
                // same answer as for an opened one.
                return true;
            });
    }

    void shutdown() override {
        if (options_.open_links && context_ != nullptr) context_->desktop().set_external_link_opener(nullptr);
    }

private:
    void open_url(shell::PageCall& call, const CallArgs& args, const manifest::Scope& scope) {
        const std::string url = args.text("url");
        if (args.optional_text("with")) args.fail("opening with a chosen program is not supported");
        auto target = allowed_url(url, scope);
        if (!target) return call.responder.reject(url_not_allowed(url));
        // Moved out only after the refusals above, which still answer through the call itself; the
        // posted work may run after this method has returned.
        auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
        on_main([target = *target, url, responder] {
            platform::open_in_default_handler(target, answer_with(responder, url));
        });
    }

    void reveal(shell::PageCall& call, const CallArgs& args) {
        const std::string path = args.text("path");
        if (!path_ops::is_absolute(path)) args.fail("path must be absolute");
        std::error_code error;
        // A NUL would end the path early in the system call, so "/tmp\0x" would be checked as
        // "/tmp". With the error code, a lookup that fails reads as not existing instead of
        // throwing.
        if (path.find('\0') != std::string::npos || !std::filesystem::exists(path, error)) {
            return call.responder.reject("cannot reveal " + path + ": no such file or folder");
        }
        auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
        on_main([path, responder] { platform::reveal_in_file_manager(path, answer_with(responder, path)); });
    }

    // GIO's callbacks come back on the thread that started the work: the main one.
    void on_main(std::function<void()> fn) {
        if (context_ != nullptr) {
            context_->post_to_main(std::move(fn));
        } else {
            // Before setup there is no main thread to post to, so the work runs at once on the
            // caller's.
            fn();
        }
    }

    OpenerOptions options_;
    shell::ShellContext* context_ = nullptr;
};

}  // namespace

std::string url_not_allowed(std::string_view url) { return "Not allowed to open url " + std::string(url); }

std::unique_ptr<shell::Service> make_opener_service(OpenerOptions options) {
    return std::make_unique<OpenerService>(options);
}

}  // namespace moravel::services
