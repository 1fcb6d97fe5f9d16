#include "platform/linux/page_view.h"

#include <cstdio>

#include "log.h"
#include "platform/linux/page_hooks.h"
#include "platform/linux/webview_tuning.h"
#include "platform/main_loop.h"
#include "shell/shell_core.h"

namespace moravel::platform {
namespace {

// Asks the page to finish what must outlive the window (pending saves).
constexpr const char* kBeforeCloseScript =
    "const host = window.__moravelHost;"
    "if (host && typeof host.beforeClose === 'function') await host.beforeClose();"
    "return true;";
// deliver() answers with a promise that settles once the page has handled
// every event of the batch.
constexpr const char* kDeliverScript =
    "return window.__moravelHost ? window.__moravelHost.deliver(JSON.parse(batch)) : undefined;";

// WebKit turns a reply's value into its answer with its own shared script
// context, whatever context the value was made in, and lets that context go
// once it has not been used for 10 s. A value made in a context let go
// meanwhile leaves texts of it registered in the new context, and the
// process crashes later when that one goes. So a reply's value is made only
// in the context WebKit used last, and only while that use is recent.
constexpr gint64 kContextFreshUs = gint64{2} * G_USEC_PER_SEC;

// The shared context as last seen in something WebKit handed over, and
// when; let go once it is no longer fresh. Main thread only.
struct SeenContext {
    JSCContext* context = nullptr;
    gint64 seen_at = 0;
    guint expiry = 0;
};
SeenContext seen_context;

gboolean expire_seen_context(gpointer) {
    seen_context.expiry = 0;
    const gint64 left = seen_context.seen_at + kContextFreshUs - g_get_monotonic_time();
    if (left > 0) {
        seen_context.expiry = g_timeout_add(static_cast<guint>(left / 1000 + 1), expire_seen_context, nullptr);
    } else {
        g_clear_object(&seen_context.context);
    }
    return G_SOURCE_REMOVE;
}

void context_seen(JSCContext* context) {
    if (context != seen_context.context) {
        g_clear_object(&seen_context.context);
        seen_context.context = JSC_CONTEXT(g_object_ref(context));
    }
    seen_context.seen_at = g_get_monotonic_time();
    if (seen_context.expiry == 0) {
        seen_context.expiry = g_timeout_add(kContextFreshUs / 1000, expire_seen_context, nullptr);
    }
}

// The context to make a reply's value in, or nullptr when WebKit may have
// let it go.
JSCContext* fresh_context() {
    const bool fresh = g_get_monotonic_time() - seen_context.seen_at < kContextFreshUs;
    return fresh ? seen_context.context : nullptr;
}

// Asked of the page when no context is fresh: its answer comes in the
// context WebKit uses now.
constexpr const char* kContextProbeScript = "return 0;";

// Holds one WebKit reply. Never copied: a second unref of the reply crashes
// inside WebKit later.
class ScriptReply : public std::enable_shared_from_this<ScriptReply> {
public:
    ScriptReply(WebKitScriptMessageReply* reply, WebKitWebView* view) : reply_(webkit_script_message_reply_ref(reply)) {
        g_weak_ref_init(&view_, view);
    }
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;
    ~ScriptReply() {
        webkit_script_message_reply_unref(reply_);
        g_weak_ref_clear(&view_);
    }

    void return_value(std::string json_text) {
        if (JSCContext* context = fresh_context()) return answer_in(context, json_text);
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
        if (view == nullptr) return;  // the page is gone, and its call with it
        struct Probe {
            std::shared_ptr<ScriptReply> reply;
            std::string text;
        };
        webkit_web_view_call_async_javascript_function(
            view, kContextProbeScript, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    webkit_script_message_reply_return_error_message(
                        probe->reply->reply_, error != nullptr ? error->message : "the page did not answer");
                    if (error != nullptr) g_error_free(error);
                    return;
                }
                context_seen(jsc_value_get_context(value));
                probe->reply->answer_in(jsc_value_get_context(value), probe->text);
                g_object_unref(value);
            },
            new Probe{shared_from_this(), std::move(json_text)});
        g_object_unref(view);
    }
    void return_error(const std::string& message) {
        webkit_script_message_reply_return_error_message(reply_, message.c_str());
    }

private:
    void answer_in(JSCContext* context, const std::string& json_text) {
        JSCValue* value = jsc_value_new_string(context, json_text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* reply_;
    GWeakRef view_;
};

class WebKitReplyTarget final : public shell::ReplyTarget {
public:
    explicit WebKitReplyTarget(std::shared_ptr<ScriptReply> reply) : reply_(std::move(reply)) {}
    // The last reference may drop on a worker thread; WebKit objects are
    // released on the main thread only.
    ~WebKitReplyTarget() override {
        run_on_main([reply = std::move(reply_)] {});
    }
    void deliver_value(std::string json_text) override {
        run_on_main([reply = reply_, text = std::move(json_text)]() mutable { reply->return_value(std::move(text)); });
    }
    void deliver_error(std::string message) override {
        run_on_main([reply = reply_, text = std::move(message)] { reply->return_error(text); });
    }

private:
    std::shared_ptr<ScriptReply> reply_;
};

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (take_external_link(decision, type)) return TRUE;
    // The web view shows the embedded page only; a dropped file or a link
    // elsewhere must not replace it.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && shell::is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        log_debug(std::string("navigation refused: ") + (uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

}  // namespace

struct PageView::AsyncCall {
    PageView* page;
    std::function<void(const GError*)> done;
};

PageView::PageView(WebKitWebContext* context, std::string label, bool automated, Receive receive)
    : label_(std::move(label)), receive_(std::move(receive)) {
    content_ = webkit_user_content_manager_new();
    const std::string signal = std::string("script-message-with-reply-received::") + shell::kBridgeName;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, shell::kBridgeName, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                                         "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    connect_page_hooks(view_);
    tune_web_view(view_);
    // What is still queued for the page must not reach a destroyed view.
    g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* page = static_cast<PageView*>(self);
                         page->view_ = nullptr;
                         if (page->on_destroyed_) page->on_destroyed_();
                     }),
                     this);
}

PageView::~PageView() {
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, shell::kBridgeName);
    g_object_unref(content_);
}

gboolean PageView::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
    auto* page = static_cast<PageView*>(self);
    context_seen(jsc_value_get_context(message));
    auto target = std::make_unique<WebKitReplyTarget>(std::make_shared<ScriptReply>(reply, page->view_));
    const char* uri = page->view_ != nullptr ? webkit_web_view_get_uri(page->view_) : nullptr;
    auto origin = shell::call_origin(page->label_, uri != nullptr ? uri : "");
    if (!jsc_value_is_string(message)) {
        target->deliver_error("invalid page call: expected a JSON text");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    page->receive_(text, std::move(origin), std::move(target));
    g_free(text);
    return TRUE;
}

void PageView::report_first_paint() {
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED || !debug_log_enabled()) return;
                         // Two animation frames after the load: the first paint has happened.
                         webkit_web_view_evaluate_javascript(
                             view, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))",
                             -1, nullptr, nullptr, nullptr,
                             [](GObject*, GAsyncResult*, gpointer) {
                                 std::fprintf(stderr, "moravel: first-paint %lld\n",
                                              static_cast<long long>(milliseconds_since_start()));
                                 std::fflush(stderr);
                             },
                             nullptr);
                     }),
                     nullptr);
}

void PageView::call_page(const char* body, GVariant* arguments, std::function<void(const GError*)> done) {
    ++calls_out_;
    webkit_web_view_call_async_javascript_function(view_, body, -1, arguments, nullptr, nullptr, nullptr,
                                                   on_page_answered, new AsyncCall{this, std::move(done)});
}

void PageView::on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        context_seen(jsc_value_get_context(value));
        g_object_unref(value);
    }
    --call->page->calls_out_;
    call->done(error);
    if (error != nullptr) g_error_free(error);
}

bool PageView::deliver_events(std::string batch, std::function<void()> done) {
    if (view_ == nullptr) return false;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "batch", g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
    // Held here and let go after the call, whatever WebKit does with a
    // floating reference: each batch is up to a megabyte.
    GVariant* argument = g_variant_ref_sink(g_variant_dict_end(&arguments));
    call_page(kDeliverScript, argument, [done = std::move(done)](const GError* error) {
        if (error != nullptr) log_debug(std::string("event delivery failed: ") + error->message);
        done();
    });
    g_variant_unref(argument);
    return true;
}

void PageView::before_close(std::function<void()> done) {
    if (view_ == nullptr) return done();
    call_page(kBeforeCloseScript, nullptr, [done = std::move(done)](const GError* error) {
        if (error != nullptr) log_debug(std::string("the page's last saves failed: ") + error->message);
        done();
    });
}

int PageView::settle(unsigned wait_ms) {
    bool expired = false;
    const guint timer = g_timeout_add(
        wait_ms,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (calls_out_ > 0 && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timer);
    return calls_out_;
}

}  // namespace moravel::platform
