/*
 * Ties the platform backend to the services: it sets them up, turns page messages into calls and
 * ends everything in order. A message is parsed in receive, gets an answer-once responder and
 * passes to route_call with the manifest's permissions. Events take the other direction through
 * events_, which delivers and queues by way of the backend. The backend and the desktop are held
 * by reference and must outlive this object.
 */
#include "shell/shell_core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace moravel::shell {
namespace {

// How long the end of the process waits for file calls still running.
constexpr auto kWorkersWait = std::chrono::seconds(5);
constexpr std::size_t kWorkerThreads = 8;

}  // namespace

// The origin must be the whole text or be followed by "/", so a longer host name or a port that
// merely begins alike is not local.
bool is_own_origin(std::string_view uri) {
    return uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

CallOrigin call_origin(std::string_view view_label, std::string_view view_uri) {
    return CallOrigin{std::string(view_label), is_own_origin(view_uri)};
}

ShellCore::ShellCore(ApplicationBuilder builder, manifest::ApplicationManifest manifest, ShellBackend& backend,
                     Desktop& desktop)
    : builder_(std::move(builder)),
      manifest_(std::move(manifest)),
      backend_(backend),
      desktop_(desktop),
      events_([this](std::string batch,
                     std::function<void()> done) { return backend_.deliver_events(std::move(batch), std::move(done)); },
              [this](std::function<void()> fn) { backend_.queue_on_main(std::move(fn)); }),
      workers_(kWorkerThreads) {}

void ShellCore::start() {
    for (auto& service : builder_.services()) service->setup(*this);
}

void ShellCore::receive(std::string_view message, CallOrigin origin, std::unique_ptr<ReplyTarget> reply) {
    Responder responder(std::make_shared<ReplySlot>(std::move(reply)));
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests before looking inside.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        responder.reject("invalid page call: expected {\"cmd\": text, \"args\": value}");
        return;
    }
    // Missing args become an empty object. The origin comes from the caller, not from the message,
    // so a page cannot state its own.
    PageCall call{parsed["cmd"].get<std::string>(),
                  parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object(), std::move(origin),
                  std::move(responder)};
    route_call(builder_, manifest_.permissions, std::move(call));
}

void ShellCore::stop() {
    // First, so that waiting events count as taken before the services wind down and producers
    // held back by them can go on.
    events_.page_gone();
    for (auto& service : builder_.services()) service->wind_down();
    for (auto it = builder_.services().rbegin(); it != builder_.services().rend(); ++it) (*it)->shutdown();
    // Queued work still runs (a last save among it), but a call stuck in the
    // file system never keeps the process from ending.
    if (const int running = workers_.finish(kWorkersWait); running > 0) {
        std::fprintf(stderr, "moravel: %d file calls still running at exit are not waited for\n", running);
        std::fflush(stderr);
        // Ends the process without running destructors or exit handlers, so the calls still
        // running do not lose objects they use. The exit code stays 0, as for a normal end.
        std::_Exit(0);
    }
}

}  // namespace moravel::shell
