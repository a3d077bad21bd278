#include "services/lambda/events.hpp"

#include <spdlog/spdlog.h>

#include <optional>

#include "services/background/background.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::lambda::events {

AwsError rate_exceeded() { return AwsError("TooManyRequestsException", "Rate Exceeded.", 429); }

EventQueues::EventQueues(std::shared_ptr<background::Background> background, Bounds bounds)
    : background_(std::move(background)), bounds_(bounds) {}

std::size_t EventQueues::waiting() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void EventQueues::push(const std::string& key, std::size_t bytes, Run run) {
    Event event{std::move(run), bytes, observability::context(), observability::observer()};
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (events_ + 1 > bounds_.max_events || bytes > bounds_.max_bytes ||
            bytes_ + bytes > bounds_.max_bytes) {
            throw rate_exceeded();
        }
        auto [queue, created] = queues_.try_emplace(key);
        first = created;
        queue->second.events.push_back(std::move(event));
        ++events_;
        bytes_ += bytes;
    }
    if (!first) return;  // the runner of this key takes it in turn
    try {
        background_->submit([self = shared_from_this(), key] { self->drain(key); });
    } catch (...) {
        std::lock_guard lock(mutex_);
        auto found = queues_.find(key);
        if (found != queues_.end() && !found->second.events.empty()) {
            --events_;
            bytes_ -= found->second.events.back().bytes;
            found->second.events.pop_back();
            if (found->second.events.empty()) queues_.erase(found);
        }
        throw;
    }
}

void EventQueues::drain(const std::string& key) {
    while (true) {
        Event event;
        {
            std::lock_guard lock(mutex_);
            auto found = queues_.find(key);
            if (found == queues_.end()) return;
            if (found->second.events.empty()) {
                queues_.erase(found);
                return;
            }
            event = std::move(found->second.events.front());
            found->second.events.pop_front();
            --events_;
            bytes_ -= event.bytes;
        }
        {
            std::optional<observability::ObserverScope> observe;
            if (event.observer) observe.emplace(event.observer);
            observability::ContextScope scope(std::move(event.context));
            try {
                event.run();
            } catch (const std::exception& error) {
                spdlog::warn("asynchronous invocation failed: {}", error.what());
            }
        }
        // The key's queue stays in the map while its event runs, so a push meanwhile queues
        // behind it instead of starting a second runner.
    }
}

}  // namespace quoravin::services::lambda::events
