// Passes and StartGate: the two pieces of coordination that the task operations of ECS keep.
//
// Passes admits one refresh pass at a time across all regions and lets callers share passes: a
// caller needs a pass of its region that begins after its call, so every caller that arrives
// while a pass of that region runs waits for the next one, and the first of them to find the
// permit free runs it for all. StartGate holds task starts while the assembly clears what an
// earlier process left on the host, and refuses them for good once the server stops. The
// Services component owns the passes, the Tasks component the gate; safe for concurrent callers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quoravin::services::ecs::tasks {

class Passes {
  public:
    // Returns once a pass of `region` that began after this call has ended, running `pass`
    // itself when it is the one to start it. A pass that throws has ended all the same: the
    // caller that ran it sees the exception, those that shared it return.
    void await(const std::string& region, const std::function<void()>& pass);
    // How many callers wait for a pass now (for tests and diagnostics).
    std::size_t waiting() const;

  private:
    struct Region {
        std::uint64_t started = 0;   // passes begun
        std::uint64_t finished = 0;  // passes ended, successfully or not
        bool running = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t waiting_ = 0;
    bool busy_ = false;  // a pass of some region runs
    std::map<std::string, Region> regions_;
};

class StartGate {
  public:
    void hold();
    void release();
    // From now on every start is refused, held or not; a later release opens nothing.
    void close();
    // Whether the start may go on: at once unless held, else once released or closed; false
    // once closed.
    bool wait();

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool closed_ = false;
};

}  // namespace quoravin::services::ecs::tasks
