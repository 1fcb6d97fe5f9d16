// The desktop web-view shell on Linux: one GTK window with a WebKitGTK web
// view, the embedded page served under a fixed origin, and the page bridge.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"
#include "manifest/manifest.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/page_hooks.h"
#include "platform/linux/webview_tuning.h"
#include "platform/paths.h"
#include "services/core_services.h"
#include "shell/application.h"

namespace moravel::shell {
namespace {

// The page's origin: its web storage belongs to it, so it never changes.
constexpr const char* kScheme = "moravel";
// Has no trailing slash: is_own_origin looks at the character that follows it.
constexpr const char* kOrigin = "moravel://localhost";
constexpr const char* kStartUrl = "moravel://localhost/";
// Must equal the detail after "::" in the signal name that run() connects, or the page's messages
// never reach on_script_message.
constexpr const char* kBridgeName = "moravel";
// How long a closing window waits for the page's last saves.
constexpr guint kCloseWaitMs = 3000;
// How long the end of the process waits for file calls still running.
constexpr auto kWorkersWait = std::chrono::seconds(5);
// Asks the page to finish what must outlive the window (pending saves).
constexpr const char* kBeforeCloseScript =
    "const host = window.__moravelHost;"
    "if (host && typeof host.beforeClose === 'function') await host.beforeClose();"
    "return true;";

bool is_own_origin(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    const std::string_view origin(kOrigin);
    return u.size() >= origin.size() && u.substr(0, origin.size()) == origin &&
           (u.size() == origin.size() || u[origin.size()] == '/');
}

// Holds one WebKit reply. Never copied: a second unref of the reply crashes
// inside WebKit later.
class ScriptReply {
public:
    // Takes references of its own on the reply and the context, so an answer can still be given
    // after the signal handler has returned.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;
    ~ScriptReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    // The page receives a JavaScript string that holds the JSON text, not the parsed value.
    void return_value(const std::string& json_text) {
        JSCValue* value = jsc_value_new_string(context_, json_text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }
    void return_error(const std::string& message) {
        webkit_script_message_reply_return_error_message(reply_, message.c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Carries an answer from whichever thread produced it to the main thread. Each posted closure
// holds its own share of the ScriptReply, so the reply outlives this target until the closure has
// run.
class WebKitReplyTarget final : public ReplyTarget {
public:
    explicit WebKitReplyTarget(std::shared_ptr<ScriptReply> reply) : reply_(std::move(reply)) {}
    // The last reference may drop on a worker thread; WebKit objects are
    // released on the main thread only.
    ~WebKitReplyTarget() override { platform::run_on_main([reply = std::move(reply_)] {}); }
    void deliver_value(std::string json_text) override {
        platform::run_on_main([reply = reply_, text = std::move(json_text)] { reply->return_value(text); });
    }
    void deliver_error(std::string message) override {
        platform::run_on_main([reply = reply_, text = std::move(message)] { reply->return_error(text); });
    }

private:
    std::shared_ptr<ScriptReply> reply_;
};

// Owns the windows, the page bridge and the worker pool for one run of the application. Calls from
// the page enter at on_script_message and leave through route_call; events for the page are queued
// by emit_channel_event from any thread and sent by flush_channel_events on the main thread. GTK
// and WebKit callbacks hold a bare pointer to this object, so it must stay in place while the main
// loop runs.
class LinuxShell final : public ShellContext {
public:
    LinuxShell(ApplicationBuilder builder, manifest::ApplicationManifest manifest)
        : builder_(std::move(builder)), manifest_(std::move(manifest)) {}

    std::optional<std::string> run();

    void post_to_main(std::function<void()> fn) override { platform::run_on_main(std::move(fn)); }
    void emit_channel_event(std::uint64_t channel_id, nlohmann::json event) override {
        emit_channel_event(channel_id, std::move(event), {});
    }
    // on_taken runs on the main thread once the batch with the event was handled or its delivery
    // failed, or when there is no page. It may be empty.
    void emit_channel_event(std::uint64_t channel_id, nlohmann::json event, std::function<void()> on_taken) override;
    const manifest::ApplicationManifest& manifest() const override { return manifest_; }
    void run_in_background(std::function<void()> fn) override;

private:
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
#ifdef MORAVEL_AUTOMATION
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
#endif

    WebKitWebView* create_web_view();
    GtkWidget* create_window(WebKitWebView* view, bool main);
    void flush_channel_events();
    // Closing the main window: the page first writes what is pending, for
    // kCloseWaitMs at most; then the window goes and the process ends.
    void request_close();
    void finish_close();
    void wait_for_workers();

    ApplicationBuilder builder_;
    manifest::ApplicationManifest manifest_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    // Null before run() creates the view and after it is destroyed. Null means that nobody
    // receives events and that a close need not ask the page.
    WebKitWebView* main_view_ = nullptr;
    bool main_view_handed_to_automation_ = false;

    // Made in run() before the services are set up, so they can hand over work from their setup
    // on.
    GThreadPool* workers_ = nullptr;
    // Guards workers_pending_, which the workers lower and wait_for_workers reads.
    std::mutex workers_mutex_;
    std::condition_variable workers_idle_;
    int workers_pending_ = 0;  // handed to the pool and not yet finished

    GtkWidget* main_window_ = nullptr;
    // Never reset: once a close has begun, further requests are ignored.
    bool closing_ = false;
    // Zero when no timer is pending, so a source that has ended is not removed again.
    guint close_timeout_ = 0;

    struct PendingEvent {
        std::uint64_t channel;
        nlohmann::json event;
        std::function<void()> on_taken;
    };
    // Guards pending_events_ and flush_scheduled_, which producers on other threads touch too.
    std::mutex events_mutex_;
    std::deque<PendingEvent> pending_events_;
    // True from the moment a flush is queued until it starts, so a burst of events shares one
    // flush.
    bool flush_scheduled_ = false;
    // Main thread only: batches with the page and not yet handled by it.
    int deliveries_in_flight_ = 0;
};

// Answers a request under the application's scheme from the embedded assets. An asset that is not
// found ends the request with an error instead of a page.
void LinuxShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<LinuxShell*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto result = manifest::lookup_asset(*shell->manifest_.assets, path ? path : "/");
    if (auto* error = std::get_if<std::string>(&result)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error->c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto& asset = std::get<manifest::ServedAsset>(result);
    // Read before the move below, which leaves the source vector without its bytes.
    const gsize size = asset.bytes.size();
    // The bytes move to the heap and then belong to the GBytes, whose free function deletes the
    // vector once the last reader lets go. That spares a copy and lets the stream be read after
    // this function returns.
    auto* owned = new std::vector<std::uint8_t>(std::move(asset.bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the references made here; the request keeps the response, and the response
    // its stream, for as long as they are needed.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Turns one message of the page into a PageCall. TRUE is returned on every path, also for a
// malformed message, because the responder has the reply and settles it, now or later.
gboolean LinuxShell::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<LinuxShell*>(self);
    auto holder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
    auto slot = std::make_shared<ReplySlot>(std::make_unique<WebKitReplyTarget>(holder));
    Responder responder(slot);

    if (!jsc_value_is_string(message)) {
        responder.reject("invalid page call: expected a JSON text");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    // The false argument turns exceptions off: malformed text gives a discarded value, tested
    // below, and nothing is thrown through WebKit's C code.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        responder.reject("invalid page call: expected {\"cmd\": text, \"args\": value}");
        return TRUE;
    }

    // A call without "args" gets an empty object, so {"cmd":"x"} and {"cmd":"x","args":{}} are
    // routed alike.
    PageCall call{parsed["cmd"].get<std::string>(),
                  parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object(),
                  CallOrigin{"main", shell->main_view_ != nullptr && is_own_origin(webkit_web_view_get_uri(shell->main_view_))},
                  std::move(responder)};
    // The call takes the responder with it, so the answer may come long after this handler has
    // returned.
    route_call(shell->builder_, shell->manifest_.permissions, std::move(call));
    return TRUE;
}

// TRUE tells WebKit that the decision is made here, FALSE leaves it to the default handling.
gboolean LinuxShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    // Must come before the cast below: a response decision is not a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (platform::take_external_link(decision, type)) return TRUE;
    // The web view shows the embedded page only; a dropped file or a link
    // elsewhere must not replace it.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Both conditions count: a request for a new window is refused even for the page's own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        log_debug(std::string("navigation refused: ") + (uri ? uri : ""));
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean LinuxShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    // A reload would restart the page's stores while tool processes run on.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Shift or Caps Lock turns the key into a capital R; lowering it makes Ctrl+Shift+R match as
    // well.
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
    // TRUE ends the handling here, so the key never reaches the web view.
    if (key == GDK_KEY_F5 || key == GDK_KEY_Reload || (ctrl && key == GDK_KEY_r)) return TRUE;
    return FALSE;
}

void LinuxShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Without the debug log no script is run in the page at all.
    if (event != WEBKIT_LOAD_FINISHED || !debug_log_enabled()) return;
    // Two animation frames after the load: the first paint has happened.
    webkit_web_view_evaluate_javascript(
        view, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1, nullptr,
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer) {
            std::fprintf(stderr, "moravel: first-paint %lld\n",
                         static_cast<long long>(platform::milliseconds_since_start()));
            std::fflush(stderr);
        },
        nullptr);
}

void LinuxShell::run_in_background(std::function<void()> fn) {
    {
        std::lock_guard lock(workers_mutex_);
        // Counted before the push, so wait_for_workers cannot see zero while this work is still on
        // its way to the pool.
        ++workers_pending_;
    }
    // The pool passes a bare pointer, so the function goes on the heap; the worker made in run()
    // takes it into a unique_ptr and frees it.
    g_thread_pool_push(workers_, new std::function<void()>([this, fn = std::move(fn)] {
                           fn();
                           // Locked only after fn() has returned, so pieces of work run side by
                           // side.
                           std::lock_guard lock(workers_mutex_);
                           --workers_pending_;
                           // Notified under the lock: the waiter cannot return, and the shell be
                           // destroyed, in the middle of this call.
                           workers_idle_.notify_all();
                       }),
                       nullptr);
}

void LinuxShell::wait_for_workers() {
    // Queued work still runs (a last save among it), but a call stuck in the
    // file system never keeps the process from ending.
    g_thread_pool_free(workers_, FALSE, FALSE);
    std::unique_lock lock(workers_mutex_);
    // Tests the count first, so it returns at once when nothing is pending; while it waits the
    // mutex is free for the workers to lower the count.
    if (workers_idle_.wait_for(lock, kWorkersWait, [&] { return workers_pending_ == 0; })) return;
    std::fprintf(stderr, "moravel: %d file calls still running at exit are not waited for\n", workers_pending_);
    // _exit writes out no buffers and runs no destructors. Leaving that way matters because a
    // worker still running would go on to use the mutex and the counter of this object.
    std::fflush(stderr);
    ::_exit(0);
}

// Starts the close and returns. The timer and the page's answer then race, and the first of them
// to reach finish_close destroys the window.
void LinuxShell::request_close() {
    if (closing_) return;
    closing_ = true;
    // The view is gone already, so there is no page to wait for.
    if (main_view_ == nullptr) {
        finish_close();
        return;
    }
    close_timeout_ = g_timeout_add(kCloseWaitMs,
                                   [](gpointer self) -> gboolean {
                                       auto* shell = static_cast<LinuxShell*>(self);
                                       // The source ends with the return value below; finish_close
                                       // must not find its id and remove it.
                                       shell->close_timeout_ = 0;
                                       log_debug("the page did not finish its last saves in time");
                                       shell->finish_close();
                                       return G_SOURCE_REMOVE;
                                   },
                                   this);
    // The script is the body of an async function, so its await delays the callback until the
    // page's saves have settled.
    webkit_web_view_call_async_javascript_function(
        main_view_, kBeforeCloseScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                                         &error)) {
                g_object_unref(value);
            }
            if (error != nullptr) {
                log_debug(std::string("the page's last saves failed: ") + error->message);
                g_error_free(error);
            }
            // Runs after a failure too, so a page that throws cannot hold the window open. If the
            // timer was first, the call does nothing.
            static_cast<LinuxShell*>(self)->finish_close();
        },
        this);
}

void LinuxShell::finish_close() {
    if (main_window_ == nullptr) return;  // closed already
    if (close_timeout_ != 0) {
        g_source_remove(close_timeout_);
        close_timeout_ = 0;
    }
    GtkWidget* window = main_window_;
    // Cleared before the destroy, which runs signal handlers, so a nested or late call returns at
    // the top.
    main_window_ = nullptr;
    gtk_widget_destroy(window);
}

// Queues an event from any thread without waiting for the page. Events leave in the order in which
// they got the lock here.
void LinuxShell::emit_channel_event(std::uint64_t channel_id, nlohmann::json event,
                                    std::function<void()> on_taken) {
    std::lock_guard lock(events_mutex_);
    pending_events_.push_back({channel_id, std::move(event), std::move(on_taken)});
    // The flush already queued takes this event along: a hundred events emitted before the main
    // loop comes round need one flush.
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    // The flush locks events_mutex_ itself, so it has to run later from the main loop and not
    // inside this call, which still holds the lock.
    platform::queue_on_main([this] { flush_channel_events(); });
}

namespace {

// The most one batch of events carries to the page; the page then handles it
// in slices of its own. A second batch may wait at the page meanwhile, so the
// page never waits for the host between two.
constexpr std::size_t kEventBatchBytes = 256u << 10;
constexpr int kBatchesInFlight = 2;

// What one call into the page carries through WebKit's untyped data pointer: the callbacks of its
// events and the step to run once the page has answered.
struct DeliveredBatch {
    std::function<void(std::vector<std::function<void()>>)> done;
    std::vector<std::function<void()>> taken;
};

}  // namespace

// Moves queued events into one JSON text and hands it to the page; main thread only. It is started
// by emit_channel_event, by each finished batch, and by itself while there is room for another.
void LinuxShell::flush_channel_events() {
    // A bounded number of batches at a time: the next goes once the page has
    // handled one, so events wait here, bounded by what their producers keep
    // in flight.
    std::vector<std::function<void()>> taken;
    std::string text = "[";
    {
        std::lock_guard lock(events_mutex_);
        // Reset under the lock and before the queue is read: an event added after the lock is
        // released queues a new flush and is not left behind.
        flush_scheduled_ = false;
        // Nothing is lost by returning: the events stay queued, and the next batch to finish calls
        // this again. Without a view the function goes on, to empty the queue.
        if (deliveries_in_flight_ >= kBatchesInFlight && main_view_ != nullptr) return;
        // The size is tested before an event is added, never after, so a batch can pass the limit
        // by one whole event. A single event larger than the limit therefore still goes out,
        // alone.
        while (!pending_events_.empty() && (text.size() < kEventBatchBytes || main_view_ == nullptr)) {
            auto& next = pending_events_.front();
            if (main_view_ != nullptr) {
                // Length 1 is just the opening bracket, so the first event gets no comma.
                if (text.size() > 1) text += ',';
                // Each event becomes a pair, so channel 7 with {"a":1} then {"a":2} gives
                // [[7,{"a":1}],[7,{"a":2}]]. The replace handler puts a substitute character for
                // invalid UTF-8, where the default would throw.
                text += nlohmann::json::array({next.channel, std::move(next.event)})
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
            // Only collected here and run after the lock is released, because a callback may emit
            // again and that locks the same mutex.
            if (next.on_taken) taken.push_back(std::move(next.on_taken));
            pending_events_.pop_front();
        }
    }
    text += ']';
    // Two characters are "[]", an empty queue: a flush can find that an earlier one took
    // everything.
    if (main_view_ == nullptr || text.size() <= 2) {
        // Nobody is there to take them: they count as taken.
        for (auto& fn : taken) fn();
        return;
    }
    ++deliveries_in_flight_;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The variant takes over the duplicated text and frees it. The key "batch" is the name under
    // which the script below sees its argument.
    g_variant_dict_insert_value(&arguments, "batch", g_variant_new_take_string(g_strndup(text.data(), text.size())));
    // Runs when the page has answered. The count drops first, or the flush at the end would still
    // find the limit reached; the callbacks come before that flush, so events they emit can go
    // with it.
    auto* batch = new DeliveredBatch{[this](std::vector<std::function<void()>> done) {
                                         --deliveries_in_flight_;
                                         for (auto& fn : done) fn();
                                         flush_channel_events();
                                     },
                                     std::move(taken)};
    // deliver() answers with a promise that settles once the page has handled
    // every event of the batch.
    // Held here and let go after the call, whatever WebKit does with a
    // floating reference: each batch is up to a megabyte.
    GVariant* batch_argument = g_variant_ref_sink(g_variant_dict_end(&arguments));
    // Without a host object in the page the script gives undefined and ends normally, so the batch
    // counts as handled.
    webkit_web_view_call_async_javascript_function(
        main_view_,
        "return window.__moravelHost ? window.__moravelHost.deliver(JSON.parse(batch)) : undefined;", -1,
        batch_argument, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes ownership back, so the batch is freed however this callback ends.
            std::unique_ptr<DeliveredBatch> batch(static_cast<DeliveredBatch*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value != nullptr) g_object_unref(value);
            // A failed batch is logged and not sent again. Its events still count as taken below,
            // so their producers do not wait forever.
            if (error != nullptr) {
                log_debug(std::string("event delivery failed: ") + error->message);
                g_error_free(error);
            }
            batch->done(std::move(batch->taken));
        },
        batch);
    g_variant_unref(batch_argument);
    bool more;
    {
        std::lock_guard lock(events_mutex_);
        more = !pending_events_.empty();
    }
    // Fills the second place at once. After the first batch the count is 1 and the nested call
    // sends another; at 2 it stops, so the nesting stays shallow.
    if (more && deliveries_in_flight_ < kBatchesInFlight) flush_channel_events();
}

#ifdef MORAVEL_AUTOMATION
// Tells the driver's session the application's name and version, and connects the handler that
// supplies views when the driver asks for them.
void LinuxShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "moravel");
    const auto& v = static_cast<LinuxShell*>(self)->manifest_.package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

// Answers the driver's request for a browsing context. The first request gets the existing main
// view; later ones get a new view in a window of its own, whose closing does not end the
// application.
WebKitWebView* LinuxShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<LinuxShell*>(self);
    // The first browsing context the driver asks for is the real main window.
    if (!shell->main_view_handed_to_automation_) {
        shell->main_view_handed_to_automation_ = true;
        return shell->main_view_;
    }
    WebKitWebView* view = shell->create_web_view();
    gtk_widget_show_all(shell->create_window(view, false));
    return view;
}
#endif

// Makes a view on the shared context and content manager, with the navigation policy in place
// before anything is loaded. Both must exist by then, which run() sees to.
WebKitWebView* LinuxShell::create_web_view() {
#ifdef MORAVEL_AUTOMATION
    constexpr gboolean automation = TRUE;
#else
    constexpr gboolean automation = FALSE;
#endif
    // WebKit accepts these properties at construction only, so they cannot be set on a finished
    // view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content_, "is-controlled-by-automation",
                                              automation, nullptr));
    // TRUE tells WebKit that the menu is dealt with, so none appears.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    platform::connect_page_hooks(view);
    platform::tune_web_view(view);
    return view;
}

// Puts a view in a window built from the first window configuration. With main set, closing goes
// through request_close and the window is kept in main_window_; otherwise the window goes together
// with its view.
GtkWidget* LinuxShell::create_window(WebKitWebView* view, bool main) {
    // front() needs at least one entry; run() refuses a manifest without windows before it gets
    // here.
    const auto& config = manifest_.config.windows.front();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
    gtk_window_set_position(GTK_WINDOW(window), config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

    const auto& icon = manifest_.icon;
    if (icon.rgba != nullptr) {
        // The pixbuf borrows the pixels and frees nothing, so they must outlive it. Four bytes a
        // pixel make a row width * 4 bytes long.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                     icon.height, icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    if (!main) {
        // The page (or a driver) closing its view closes the window.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
        return window;
    }
    // The user, the page or a driver closing the main window: the page
    // writes what is pending first.
    auto close = +[](gpointer self) { static_cast<LinuxShell*>(self)->request_close(); };
    g_signal_connect_swapped(view, "close", G_CALLBACK(close), this);
    // TRUE stops GTK's own destroy, so the window stays up while the page saves.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<LinuxShell*>(self)->request_close();
                         return TRUE;
                     }),
                     this);
    // Connected for the main window only: its end is what makes gtk_main return in run().
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    main_window_ = window;
    return window;
}

// Sets everything up, runs the main loop and takes things down again. It returns a text when it
// cannot start and nullopt after a normal end; the checks that can fail come first, before
// anything is created.
std::optional<std::string> LinuxShell::run() {
    // Reports a missing display as a result, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
    if (manifest_.config.windows.empty() || manifest_.assets == nullptr) {
        return std::string("the manifest has no window or no page assets");
    }
    platform::bind_main_loop();
    // At most eight pieces of work run at once; more wait in the pool's queue.
    workers_ = g_thread_pool_new(
        [](gpointer data, gpointer) {
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
            (*fn)();
        },
        nullptr, 8, FALSE, nullptr);

    const auto& identifier = manifest_.config.identity.identifier;
    const std::string data_dir = platform::app_data_dir(identifier) + "/webview";
    const std::string cache_dir = platform::user_cache_dir() + "/" + identifier + "/webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Pages under the scheme then count as a secure context, as https pages do, which some web
    // APIs require.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    // Lets the scheme take part in cross-origin requests, which WebKit otherwise refuses for a
    // custom scheme.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // Has to be registered before the load below, which is already served by serve_asset.
    webkit_web_context_register_uri_scheme(context_, kScheme, serve_asset, this, nullptr);
#ifdef MORAVEL_AUTOMATION
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

    content_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(content_, "script-message-with-reply-received::moravel", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeName, nullptr);
    main_view_ = create_web_view();
    g_signal_connect(main_view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // Events still queued when the window goes must not reach a destroyed view.
    g_signal_connect(main_view_, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<LinuxShell*>(self)->main_view_ = nullptr; }),
                     this);
    // The web view's processes start with the load: it goes first, and the
    // services and the window are made meanwhile. The page's calls wait in
    // the main loop, which runs only once all is set up.
    webkit_web_view_load_uri(main_view_, kStartUrl);

    // Added ahead of the loop below, so that they are set up with the application's own services.
    builder_.register_service(services::make_app_service()).register_service(services::make_path_service());
    for (auto& service : builder_.services()) service->setup(*this);

    GtkWidget* window = create_window(main_view_, true);
    platform::set_main_window(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    // Key presses then go to the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(main_view_));

    // Blocks until the main window's destroy signal calls gtk_main_quit.
    gtk_main();

    // From here a flush treats events as having no receiver, whether or not the view's destroy
    // signal has come.
    main_view_ = nullptr;
    // Reverse order of setup, so a service goes before those it could build on.
    for (auto it = builder_.services().rbegin(); it != builder_.services().rend(); ++it) (*it)->shutdown();
    // Comes after the shutdowns, because a service may still hand over last work in its own. The
    // pool accepts none after this.
    wait_for_workers();
    return std::nullopt;
}

}  // namespace

// The shell lives on this stack for the whole run, and callbacks point to it, so run() waits for
// the workers before it returns.
std::optional<std::string> run_application_shell(ApplicationBuilder builder, manifest::ApplicationManifest manifest) {
    LinuxShell shell(std::move(builder), std::move(manifest));
    return shell.run();
}

}  // namespace moravel::shell
