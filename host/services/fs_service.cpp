/*
 * Offers the operations that FileOperations names as the service "fs" and runs them off the
 * window's thread. setup() must come before the first call: it fixes the root folders and builds
 * the one FileOperations object that later calls share. A call then passes through run(), which
 * hands it to a background task, and that task answers the page with a result or an error text.
 */
#include "services/fs_service.h"

#include <exception>

#include "manifest/manifest.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "services/fs_operations.h"

namespace moravel::services {
namespace {

class FsService final : public shell::Service {
public:
    FsService() {
        for (const auto operation : fs::FileOperations::names()) {
            add_operation(operation, [this, operation](shell::PageCall call, const manifest::Scope& scope) {
                run(operation, std::move(call), scope);
            });
        }
    }

    std::string_view name() const override { return "fs"; }

    void setup(shell::ShellContext& context) override {
        context_ = &context;
        const auto app_data = platform::app_data_dir(context.manifest().config.identity.identifier);
        // Task history, run log and the web view's storage are the user's
        // alone. A failure here is the page's to meet at its first call.
        if (app_data.starts_with('/')) platform::make_private_directory(app_data);
        operations_ = std::make_shared<fs::FileOperations>(fs::FsRoots{app_data, platform::user_cache_dir()});
    }

private:
    void run(std::string_view operation, shell::PageCall call, const manifest::Scope& scope) {
        if (context_ == nullptr) {
            call.responder.reject("the file service is not set up");
            return;
        }
        // Disk access never blocks the window; the answer comes from the worker.
        auto pending = std::make_shared<shell::PageCall>(std::move(call));
        // The task owns what it uses: a share of the operations, its own copies of the name and
        // the scope, and the call with its responder. The references that run() was given need not
        // outlive it.
        context_->run_in_background([operations = operations_, op = std::string(operation), pending, scope] {
            try {
                pending->responder.resolve(operations->run(op, pending->args, scope));
            } catch (const fs::FsError& error) {
                // This text is already meant for the page; other exceptions get the operation's
                // name in front.
                pending->responder.reject(error.what());
            } catch (const std::exception& error) {
                pending->responder.reject(std::string("fs|") + op + " failed: " + error.what());
            }
        });
    }

    shell::ShellContext* context_ = nullptr;
    std::shared_ptr<fs::FileOperations> operations_;
};

}  // namespace

std::unique_ptr<shell::Service> make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace moravel::services
