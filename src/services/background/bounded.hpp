// Bounded calls: work run on the elastic pool while its caller waits at most a given time, then
// goes on without it (the delivery loops' sends and sink calls, the removals of a stop). The work keeps what it uses
// alive through its own captures, so abandoning it is safe; its late end is ignored. Free
// functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace quoravin::services::background {

// What became of bounded work: it finished (with what it threw, if anything) or was abandoned.
struct Bounded {
    bool finished = false;
    std::exception_ptr failure;
};

// Runs `work` on the process-wide elastic pool and waits at most `limit` for it.
Bounded run_bounded(std::function<void()> work, std::chrono::nanoseconds limit);

// Runs every unit of `work` at once on the process-wide elastic pool and waits until all have
// ended or `limit` has passed; answers how many had ended. A unit that throws has ended (what
// it threw is dropped); those still running at the limit go on alone.
std::size_t run_side_by_side(std::vector<std::function<void()>> work,
                             std::chrono::nanoseconds limit);

}  // namespace quoravin::services::background
