// Timer: the sleeping adapter, injected so that tests of polling loops need not wait.
// ThreadTimer blocks the calling thread. Stateless: safe to share between threads.
#pragma once

#include <chrono>
#include <memory>

namespace quoravin::clients::timer {

class Timer {
public:
    virtual ~Timer() = default;
    virtual void sleep(std::chrono::nanoseconds duration) const = 0;
};

class ThreadTimer final : public Timer {
public:
    void sleep(std::chrono::nanoseconds duration) const override;
};

using TimerHandle = std::shared_ptr<const Timer>;

}  // namespace quoravin::clients::timer
