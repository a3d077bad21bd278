// EventQueues: the waiting asynchronous ("Event") invocations, one FIFO queue per function
// version, each drained by one background runner while it is not empty, so a waiting event holds
// no thread. Every event runs with the request context and observer of the request that queued
// it. Bounded in count and payload bytes over all queues. Shared by the Lambda service; safe for
// any number of threads.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "models/error.hpp"
#include "models/observability/request_context.hpp"
#include "services/lambda/forward.hpp"

namespace quoravin::services::lambda::events {

struct Bounds {
    std::size_t max_events = 10'000;
    std::size_t max_bytes = 256ull * 1024 * 1024;
};

// "TooManyRequestsException" (429) "Rate Exceeded.".
AwsError rate_exceeded();

class EventQueues : public std::enable_shared_from_this<EventQueues> {
  public:
    using Run = std::function<void()>;

    EventQueues(std::shared_ptr<background::Background> background, Bounds bounds = {});

    // Queues `run` behind the other events of `key`, counting `bytes` of payload until it starts.
    // Throws rate_exceeded() when either bound would be passed; nothing is queued then.
    void push(const std::string& key, std::size_t bytes, Run run);
    // Events waiting (not yet started), over all keys.
    std::size_t waiting() const;

  private:
    struct Event {
        Run run;
        std::size_t bytes = 0;
        models::observability::RequestContext context;
        std::shared_ptr<const observability::Observability> observer;
    };
    // A queue lives in the map from its first push until its runner finds it empty.
    struct Queue {
        std::deque<Event> events;
    };
    void drain(const std::string& key);

    std::shared_ptr<background::Background> background_;
    Bounds bounds_;
    mutable std::mutex mutex_;
    std::map<std::string, Queue> queues_;
    std::size_t events_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace quoravin::services::lambda::events
