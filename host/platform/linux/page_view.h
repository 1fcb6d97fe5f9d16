// One WebKit view of the page: its navigation policy, and its bridge with a
// content manager of its own, so every call carries the origin of the view
// that sent it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/page_call.h"

namespace moravel::platform {

class PageView {
public:
    // Where the view's calls go: the message text, its origin and the reply.
    using Receive = std::function<void(std::string_view message, shell::CallOrigin origin,
                                       std::unique_ptr<shell::ReplyTarget> reply)>;

    PageView(WebKitWebContext* context, std::string label, bool automated, Receive receive);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;
    ~PageView();

    // The widget, until it is destroyed; then nullptr.
    WebKitWebView* view() const { return view_; }
    const std::string& label() const { return label_; }
    // Called once the widget is destroyed.
    void on_destroyed(std::function<void()> fn) { on_destroyed_ = std::move(fn); }
    // Logs the first paint after a load (debug log only).
    void report_first_paint();

    // One batch of channel events for the page; done runs once the page has
    // handled it or failed to. False when the view is gone.
    bool deliver_events(std::string batch, std::function<void()> done);
    // Asks the page to finish what must outlive the window (pending saves);
    // done runs once it has, or failed to.
    void before_close(std::function<void()> done);

    // After the loop: lets the calls into the page that are still out come
    // back (their answers hold what they carry), for `wait_ms` at most.
    // Answers how many did not.
    int settle(unsigned wait_ms);

private:
    struct AsyncCall;
    void call_page(const char* body, GVariant* arguments, std::function<void(const GError*)> done);
    static void on_page_answered(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                      gpointer self);

    std::string label_;
    Receive receive_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::function<void()> on_destroyed_;
    int calls_out_ = 0;
};

}  // namespace moravel::platform
