/*
 * Writes channel events as JSON text and carries them to the page in batches. Any thread may emit:
 * the text joins pending_ under the mutex, and one flush is scheduled on the main loop for however
 * many events arrive before it runs. The flush joins texts into a batch and delivers it, and the
 * page's done callback frees the place and flushes again. Once the page is gone, waiting events
 * are dropped and their on_taken callbacks still run, so producers are not left waiting.
 */
#include "shell/event_batcher.h"

#include <cstdio>
#include <memory>

#include "text.h"

namespace moravel::shell {
namespace {

using nlohmann::json;

// A JSON string of valid UTF-8 text: runs that need no escape are copied
// whole. Output lines make up most events, so this is the hot path.
void append_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    // Start of the stretch not yet copied. For a"b the quote at index 1 copies "a", writes the
    // escape and sets run to 2; the append after the loop copies "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, which is why callers check is_utf8 first.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default: {
                // Six characters and the terminator need 7 bytes; c is below 0x20 here, so four
                // hex digits are enough.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// The same text as json::dump with invalid UTF-8 replaced, written faster.
void append_json(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (is_utf8(text)) {
                append_string(out, text);
            } else {
                out += value.dump(-1, ' ', false, json::error_handler_t::replace);
            }
            return;
        }
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ',';
                first = false;
                if (is_utf8(key)) {
                    append_string(out, key);
                } else {
                    // The key is wrapped as a JSON string so that dump quotes it and replaces the
                    // invalid bytes.
                    out += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
                }
                out += ':';
                append_json(out, item);
            }
            out += '}';
            return;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                append_json(out, item);
            }
            out += ']';
            return;
        }
        default:
            out += value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

}  // namespace

// Channel 7 with the event {"a":1} gives [7,{"a":1}].
std::string event_json(std::uint64_t channel, const nlohmann::json& event) {
    std::string text = "[" + std::to_string(channel) + ",";
    append_json(text, event);
    text += ']';
    return text;
}

void EventBatcher::emit(std::uint64_t channel, const nlohmann::json& event, std::function<void()> on_taken) {
    std::string text = event_json(channel, event);
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(text), std::move(on_taken)});
    // The flush already scheduled clears this flag under the same mutex before it takes events, so
    // it will see this one too.
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    // Called with the mutex held, so queue_ must not run the function at once: flush locks the
    // same mutex.
    queue_([this] { flush(); });
}

void EventBatcher::page_gone() {
    // Set before the flush, so that it ignores the batch limit and empties the whole queue.
    page_gone_ = true;
    flush();
}

void EventBatcher::flush() {
    // The next batch goes once the page has handled one, so events wait
    // here, bounded by what their producers keep in flight.
    std::vector<std::function<void()>> taken;
    std::string text = "[";
    {
        std::lock_guard lock(mutex_);
        flush_scheduled_ = false;
        // Events stay queued here; the done callback of a batch at the page flushes again. The
        // flag was cleared above, so later emits can still schedule a flush.
        if (in_flight_ >= kBatchesInFlight && !page_gone_) return;
        // The size is tested before an event is added, so a batch may pass kBatchBytes by its last
        // event, and an event larger than the limit still goes out.
        while (!pending_.empty() && (text.size() < kBatchBytes || page_gone_)) {
            auto& next = pending_.front();
            if (!page_gone_) {
                if (text.size() > 1) text += ',';
                text += next.text;
            }
            if (next.on_taken) taken.push_back(std::move(next.on_taken));
            pending_.pop_front();
        }
    }
    text += ']';
    // Two characters are just "[]", an empty batch not worth delivering. The callbacks run after
    // the mutex is released, so they may emit again.
    if (page_gone_ || text.size() <= 2) {
        // Nobody is there to take them: they count as taken.
        for (auto& fn : taken) fn();
        return;
    }
    ++in_flight_;
    // Shared because both the done callback and the undelivered branch below may have to run these
    // callbacks.
    auto handled = std::make_shared<std::vector<std::function<void()>>>(std::move(taken));
    const bool delivered = deliver_(std::move(text), [this, handled] {
        --in_flight_;
        for (auto& fn : *handled) fn();
        flush();
    });
    // A refused batch gives its place back here, so deliver_ must not also call done for it.
    // Setting page_gone_ makes the flush at the end drain what still waits.
    if (!delivered) {
        --in_flight_;
        page_gone_ = true;
        for (auto& fn : *handled) fn();
    }
    bool more;
    {
        std::lock_guard lock(mutex_);
        more = !pending_.empty();
    }
    // Fills the free places at once: with three batches' worth waiting, two go out now and the
    // third when the page has handled one.
    if (more && (in_flight_ < kBatchesInFlight || page_gone_)) flush();
}

}  // namespace moravel::shell
