// ProbePool: the probes of the endpoint checks, at most `slots` at once, each on a thread of its
// own. The monitoring tick asks it to fill its free slots with due checks and goes on without
// waiting; a probe that finishes applies its observation (in a transaction of its own, never
// under the pool's lock) and its slot takes the next due check at once. Checks not known to
// answer quickly (none of their probes has yet come back within 2 s) hold at most half of the
// slots, and a due check known to answer quickly goes first: checks that hang delay only one
// another. The slots are shared by the checks' owners (the principals that created them): a
// free slot goes to the owner with the fewest probes running, and an owner with no such probe
// running may start a check never probed beyond that half, so one owner's hanging checks
// never hold up another's first probe. Owned by the monitoring loop; safe to call from any
// thread. The destructor waits for the probes running (each at most its probe's limit).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/route53/probe.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::services::route53::tick {

// At most this many probes run at once.
inline constexpr std::size_t probe_slots = 16;
// A probe that takes this long (on the clock handed over) marks its check slow.
inline constexpr std::chrono::seconds slow_probe{2};

class ProbePool {
  public:
    // `zones` is held weakly: once it is gone no probe starts and none is applied. The clock's
    // monotonic reading times the probes; `export_metrics` goes to every applied observation.
    ProbePool(std::weak_ptr<zones::HostedZones> zones,
              std::shared_ptr<const probe::HealthProbe> probe, clock::ClockHandle clock,
              bool export_metrics, std::size_t slots = probe_slots);
    ~ProbePool();
    ProbePool(const ProbePool&) = delete;
    ProbePool& operator=(const ProbePool&) = delete;

    // Starts due checks in the free slots, at the zones' clock time. When applying an
    // observation failed since the last call (the outbox is full, say; that check stays due),
    // starts nothing and throws that error instead.
    void fill();
    // How many probes are running.
    std::size_t running() const;
    // Waits until no probe runs (for tests: a probe that never returns holds it).
    void await_idle() const;

  private:
    struct Job {
        nlohmann::json copy;
        std::string id;
        std::string owner;
        std::int64_t now = 0;
        // Not known to answer quickly: counted in the half of the slots such checks hold.
        bool slow = false;
    };
    using Threads = std::list<std::jthread>;

    // The next due check that may start, marked running; none when there is none. Under the lock.
    std::optional<Job> take(const zones::HostedZones& zones, std::int64_t now);
    // A slot's thread: probes the job, applies it, then takes the next due check until none is.
    void run(Threads::iterator self, Job job);

    std::weak_ptr<zones::HostedZones> zones_;
    std::shared_ptr<const probe::HealthProbe> probe_;
    clock::ClockHandle clock_;
    bool export_metrics_;
    std::size_t slots_;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    bool stopping_ = false;
    std::set<std::string> running_;
    std::size_t slow_running_ = 0;
    // Per owner: the probes running, and those of them counted as slow.
    std::map<std::string, std::size_t> owner_running_;
    std::map<std::string, std::size_t> owner_slow_;
    // The checks whose last probe came back within slow_probe, and those whose last did not.
    std::set<std::string> quick_;
    std::set<std::string> slow_;
    std::exception_ptr failure_;
    Threads threads_;
    std::vector<Threads::iterator> finished_;
};

}  // namespace quoravin::services::route53::tick
