// A background runner for tests: it keeps submitted work until the test runs it, on the test's
// own thread and in submission order, so the states in between are observable. Not thread-safe.
#pragma once

#include <cstddef>
#include <vector>

#include "services/background/background.hpp"

namespace quoravin::test_support {

class ManualBackground final : public services::background::Background {
  public:
    void submit(services::background::Work work) override { queued_.push_back(std::move(work)); }
    std::size_t pending() const { return queued_.size(); }
    // Runs the oldest queued work only.
    void run_next() {
        auto work = std::move(queued_.front());
        queued_.erase(queued_.begin());
        work();
    }
    // Runs everything queued, including work queued by that work.
    void run_all() {
        while (!queued_.empty()) run_next();
    }
    // Drops what is still queued, unrun: queued work often holds the service that holds this
    // runner, and a fixture that ends with work pending calls this so both are released.
    void discard_pending() { queued_.clear(); }

  private:
    std::vector<services::background::Work> queued_;
};

}  // namespace quoravin::test_support
