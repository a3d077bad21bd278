// DelayLoop: a loop that sleeps first and then runs one round, over and over, with the delay
// counted from the end of the previous round. It holds its service only weakly: on every
// wake-up it takes a strong reference for the length of one round, and it ends when the service
// has been released or the process is stopping. Owned by its loop's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "services/loops/pace.hpp"

namespace quoravin::services::loops {

template <class Service>
class DelayLoop {
  public:
    // The round must not throw (wrap its work in run_round).
    using Round = std::function<void(Service&)>;

    DelayLoop(PaceHandle pace, std::chrono::nanoseconds delay, std::weak_ptr<Service> service,
              Round round)
        : pace_(std::move(pace)),
          delay_(delay),
          service_(std::move(service)),
          round_(std::move(round)) {}

    // Returns when the service is gone or the process is stopping.
    void run() {
        while (pace_->wait_for(delay_)) {
            auto service = service_.lock();
            if (!service) return;
            round_(*service);
        }
    }

  private:
    PaceHandle pace_;
    std::chrono::nanoseconds delay_;
    std::weak_ptr<Service> service_;
    Round round_;
};

// Runs a DelayLoop over `service` (held weakly) on the background runner `runner`: `round` every
// `delay` until the service is released or the process stops. `Runner` has `submit(work)`.
template <class Service, class Runner>
void start_delay_loop(Runner& runner, PaceHandle pace, std::chrono::nanoseconds delay,
                      std::weak_ptr<Service> service, typename DelayLoop<Service>::Round round) {
    runner.submit([pace = std::move(pace), delay, weak = std::move(service),
                   round = std::move(round)] { DelayLoop<Service>(pace, delay, weak, round).run(); });
}

template <class Service, class Runner>
void start_delay_loop(Runner& runner, PaceHandle pace, std::chrono::nanoseconds delay,
                      const std::shared_ptr<Service>& service,
                      typename DelayLoop<Service>::Round round) {
    start_delay_loop(runner, std::move(pace), delay, std::weak_ptr<Service>(service),
                     std::move(round));
}

}  // namespace quoravin::services::loops
