// The shell's GTK/WebKitGTK backend: creates the window and the page's view,
// moves messages between them and the shell core, and runs the loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/linux/asset_scheme.h"
#include "platform/linux/automation.h"
#include "platform/linux/end_signals.h"
#include "platform/linux/page_hooks.h"
#include "platform/linux/page_view.h"
#include "platform/linux/shell_window.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "shell/application.h"
#include "shell/shell_core.h"

namespace moravel::shell {
namespace {

// How long the end of the process lets the page's last answers come back.
constexpr unsigned kSettleWaitMs = 1000;

// Joins the shell core to GTK: it hands itself to the core as both backend and desktop, owns the
// page views and the main window, and passes the core's requests on to the platform functions.
// run() sets everything up, stays in the main loop and takes it all down again, once per object.
class GtkShell final : public ShellBackend, public Desktop {
public:
    // core_ is built first and gets *this before the pages and the window members exist, so its
    // constructor must not call back into them.
    GtkShell(ApplicationBuilder builder, manifest::ApplicationManifest manifest)
        : core_(std::move(builder), std::move(manifest), *this, *this) {}

    std::optional<std::string> run();

    void run_on_main(std::function<void()> fn) override { platform::run_on_main(std::move(fn)); }
    void queue_on_main(std::function<void()> fn) override { platform::queue_on_main(std::move(fn)); }
    // False when there is no main page yet; done is then not called.
    bool deliver_events(std::string batch, std::function<void()> done) override {
        return main_page_ != nullptr && main_page_->deliver_events(std::move(batch), std::move(done));
    }

    void show_file_dialog(const FileDialogOptions& options,
                          std::function<void(std::vector<std::string>)> done) override {
        platform::show_file_dialog(options, std::move(done));
    }
    void show_message_box(const MessageOptions& options, std::function<void(bool)> done) override {
        platform::show_message_box(options, std::move(done));
    }
    void route_script_dialogs_to_message_boxes(bool on) override {
        platform::route_script_dialogs_to_message_boxes(on);
    }
    void set_external_link_opener(LinkOpener opener) override { platform::set_external_link_opener(std::move(opener)); }
    std::string engine_version() const override { return platform::engine_version(); }

private:
    platform::PageView& add_page_view(std::string label);
    WebKitWebView* open_automation_window();
    void end();

    // Declared first and so destroyed last: the pages' message callbacks refer to it.
    ShellCore core_;
    WebKitWebContext* context_ = nullptr;
    // Held by pointer so that a page keeps its address when the vector grows; main_page_ and the
    // references from add_page_view depend on that.
    std::vector<std::unique_ptr<platform::PageView>> pages_;
    platform::PageView* main_page_ = nullptr;
    std::unique_ptr<platform::MainWindow> main_window_;
};

platform::PageView& GtkShell::add_page_view(std::string label) {
    auto page = std::make_unique<platform::PageView>(
        context_, std::move(label), platform::automation_built(),
        [this](std::string_view message, CallOrigin origin, std::unique_ptr<ReplyTarget> reply) {
            // Messages from the main page and from automation windows end up in the same core;
            // origin and reply travel with each message.
            core_.receive(message, std::move(origin), std::move(reply));
        });
    pages_.push_back(std::move(page));
    return *pages_.back();
}

WebKitWebView* GtkShell::open_automation_window() {
    // The label takes the number of pages before this one is added: with only the main page open
    // it is "automation-1".
    auto& page = add_page_view("automation-" + std::to_string(pages_.size()));
    gtk_widget_show_all(platform::create_window(core_.manifest().config.windows.front(), core_.manifest().icon, page));
    return page.view();
}

// Returns the reason when the shell cannot start, and nothing once the loop has run and ended.
std::optional<std::string> GtkShell::run() {
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
    const auto& manifest = core_.manifest();
    // Checked here because windows.front() and *manifest.assets are used below without another
    // look.
    if (manifest.config.windows.empty() || manifest.assets == nullptr) {
        return std::string("the manifest has no window or no page assets");
    }
    platform::bind_main_loop();

    const auto& identifier = manifest.config.identity.identifier;
    const std::string data_dir = platform::app_data_dir(identifier) + "/webview";
    const std::string cache_dir = platform::user_cache_dir() + "/" + identifier + "/webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context holds its own reference to the data manager.
    g_object_unref(data_manager);
    platform::register_asset_scheme(context_, *manifest.assets);
    // The main page does not exist yet, so the callbacks look it up when they are called instead
    // of capturing it now.
    platform::enable_automation(context_, platform::AutomationHost{
                                              manifest.package.version,
                                              [this] { return main_page_ != nullptr ? main_page_->view() : nullptr; },
                                              [this] { return open_automation_window(); },
                                          });

    const auto& config = manifest.config.windows.front();
    main_page_ = &add_page_view(config.label);
    main_page_->report_first_paint();
    main_page_->on_destroyed([this] { core_.page_gone(); });
    // The web view's processes start with the load: it goes first, and the
    // services and the window are made meanwhile. The page's calls wait in
    // the main loop, which runs only once all is set up.
    webkit_web_view_load_uri(main_page_->view(), kPageStartUrl);

    core_.start();

    main_window_ = std::make_unique<platform::MainWindow>(config, manifest.icon, *main_page_);
    platform::set_main_window(GTK_WINDOW(main_window_->widget()));
    gtk_widget_show_all(main_window_->widget());
    gtk_widget_grab_focus(GTK_WIDGET(main_page_->view()));
    // A logout, a shutdown or `kill` ends the application as its window's
    // close does: pending saves written, uploads waited for, mounts detached.
    platform::hear_end_signals([this] {
        // The window is gone once end() has reset it, and a signal may still arrive then.
        if (main_window_) main_window_->request_close();
    });

    // Blocks until something quits the loop; the teardown runs only afterwards.
    gtk_main();

    end();
    return std::nullopt;
}

void GtkShell::end() {
    // The page's destruction may have reported this already through on_destroyed, so the core can
    // hear it twice.
    core_.page_gone();
    int out = 0;
    // Runs before core_.stop(), so that answers still on their way find the core at work. The sum
    // counts the calls that did not come back in time.
    for (auto& page : pages_) out += page->settle(kSettleWaitMs);
    core_.stop();
    platform::set_main_window(nullptr);
    // The window goes before the pages, since it was built around a reference to the main one.
    main_window_.reset();
    if (out > 0) {
        // Their answers may still come; what they would touch stays.
        std::fprintf(stderr, "moravel: %d calls into the page did not come back before the end\n", out);
        std::fflush(stderr);
        // Given up on purpose, without being destroyed: a late answer would otherwise reach freed
        // memory. The clear() below then drops only empty pointers.
        for (auto& page : pages_) (void)page.release();
    }
    pages_.clear();
    // Functions still queued may refer to this shell, which ends soon after run() returns.
    platform::discard_queued_on_main();
    g_object_unref(context_);
    context_ = nullptr;
}

}  // namespace

std::optional<std::string> run_application_shell(ApplicationBuilder builder, manifest::ApplicationManifest manifest) {
    // Lives on the stack for the whole run; the callbacks registered in run() capture its address.
    GtkShell shell(std::move(builder), std::move(manifest));
    return shell.run();
}

}  // namespace moravel::shell
