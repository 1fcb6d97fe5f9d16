#include "shell/event_batcher.h"

#include <memory>

namespace moravel::shell {

void EventBatcher::emit(std::uint64_t channel, nlohmann::json event, std::function<void()> on_taken) {
    std::lock_guard lock(mutex_);
    pending_.push_back({channel, std::move(event), std::move(on_taken)});
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    queue_([this] { flush(); });
}

void EventBatcher::page_gone() {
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
        if (in_flight_ >= kBatchesInFlight && !page_gone_) return;
        while (!pending_.empty() && (text.size() < kBatchBytes || page_gone_)) {
            auto& next = pending_.front();
            if (!page_gone_) {
                if (text.size() > 1) text += ',';
                text += nlohmann::json::array({next.channel, std::move(next.event)})
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            }
            if (next.on_taken) taken.push_back(std::move(next.on_taken));
            pending_.pop_front();
        }
    }
    text += ']';
    if (page_gone_ || text.size() <= 2) {
        // Nobody is there to take them: they count as taken.
        for (auto& fn : taken) fn();
        return;
    }
    ++in_flight_;
    auto handled = std::make_shared<std::vector<std::function<void()>>>(std::move(taken));
    const bool delivered = deliver_(std::move(text), [this, handled] {
        --in_flight_;
        for (auto& fn : *handled) fn();
        flush();
    });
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
    if (more && (in_flight_ < kBatchesInFlight || page_gone_)) flush();
}

}  // namespace moravel::shell
