// LoopThreads: the threads of the long-running loops of event source mappings, one thread per
// loop, each running with the request values of the code that started it (as
// `Background::submit_correlated` carries them). Counts the loops alive; `stop` refuses new
// loops and waits, until a deadline, for the running ones to end. Owned by the mapping service;
// safe to share between threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quoravin::services::lambda::mappings {

class LoopThreads {
  public:
    LoopThreads();
    LoopThreads(const LoopThreads&) = delete;
    LoopThreads& operator=(const LoopThreads&) = delete;
    // Waits for no loop: those still running are let go (they keep what they use alive).
    ~LoopThreads();

    // Starts the loop on a thread of its own; false, with nothing started, once stopping. A
    // loop that throws is logged and ends alone.
    bool start(std::function<void()> loop);
    std::size_t live() const;
    // Refuses new loops and waits until every loop has ended or `deadline` has passed; true when
    // all ended. Loops still running then are logged and let go.
    bool stop(std::chrono::milliseconds deadline);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quoravin::services::lambda::mappings
