/*
 * Runs due endpoint checks on a bounded set of threads. `fill` reaps ended threads and starts one
 * per free slot; each thread then loops in `run`, probing and applying without the lock, and takes
 * its next job itself. `take` picks that job and does the counting, which `run` undoes once the
 * probe is over, so both work under `mutex_`. An error met while applying is parked in `failure_`,
 * stops further jobs and reaches the caller through the next `fill`.
 */
#include "services/route53/probe_pool.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "models/error.hpp"
#include "services/route53/health_checks.hpp"

namespace quoravin::services::route53::tick {
namespace {

// A record without a configuration yields a shared null value, so a reference can be returned
// either way. Otherwise the reference points into `record`, which must outlive it.
const nlohmann::json& config_of(const nlohmann::json& record) {
    static const nlohmann::json none;
    const auto found = record.find("HealthCheckConfig");
    return found == record.end() ? none : *found;
}

// Missing and non-string members both give an empty string. `take` skips a record whose "Id" comes
// back empty, while records without an "_owner" share one empty owner.
std::string string_member(const nlohmann::json& record, const char* name) {
    const auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One probe fewer counted for `owner`; the owner's entry goes with its last.
void release(std::map<std::string, std::size_t>& counts, const std::string& owner) {
    const auto found = counts.find(owner);
    if (found == counts.end()) return;
    // `take` reads an absent owner as zero, so erasing loses nothing and keeps the map to owners
    // with probes running.
    if (--found->second == 0) counts.erase(found);
}

}  // namespace

// At least two slots, so that `slots_ / 2` is never 0: with one slot the test in `take` would hold
// back every check already known to be slow.
ProbePool::ProbePool(std::weak_ptr<zones::HostedZones> zones,
                     std::shared_ptr<const probe::HealthProbe> probe, clock::ClockHandle clock,
                     bool export_metrics, std::size_t slots)
    : zones_(std::move(zones)),
      probe_(std::move(probe)),
      clock_(std::move(clock)),
      export_metrics_(export_metrics),
      slots_(std::max<std::size_t>(slots, 2)) {}

ProbePool::~ProbePool() {
    Threads all;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // Splicing moves the list nodes without invalidating iterators, so the `self` each running
        // thread holds stays good while it finishes.
        all.splice(all.end(), threads_);
    }
    // Joined outside the lock, which each thread takes once more on its way out.
    all.clear();
}

void ProbePool::fill() {
    // Declared before the lock and so destroyed after it is released: the joins happen without the
    // lock, which an ending thread may still hold.
    std::vector<std::jthread> done;
    const auto zones = zones_.lock();
    const std::lock_guard lock(mutex_);
    for (const auto at : finished_) {
        done.push_back(std::move(*at));
        threads_.erase(at);
    }
    finished_.clear();
    // The exchange clears the error as it is thrown, so it is reported once and the following call
    // starts checks again.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    if (!zones || stopping_) return;
    const auto state = zones->published();
    const auto gone = [&](const std::string& id) { return state->checks.find(id) == nullptr; };
    // Forgets the speed of deleted checks, which would otherwise pile up in both sets.
    std::erase_if(quick_, gone);
    std::erase_if(slow_, gone);
    const auto now = zones->now_seconds();
    while (running_.size() < slots_) {
        auto job = take(*zones, now);
        if (!job) break;
        // The list entry comes first because the thread needs its own iterator, later handed back
        // through `finished_`.
        const auto self = threads_.emplace(threads_.end());
        // The thread takes the lock before it looks at its own entry, so it starts only after
        // the entry holds it.
        *self = std::jthread(
            [this, self, job = std::move(*job)]() mutable { run(self, std::move(job)); });
    }
}

std::size_t ProbePool::running() const {
    const std::lock_guard lock(mutex_);
    return running_.size();
}

void ProbePool::await_idle() const {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_.empty(); });
}

std::optional<ProbePool::Job> ProbePool::take(const zones::HostedZones& zones, std::int64_t now) {
    // Asks for every due check, since the filters below may pass over many before one may start.
    auto due = zones.health_checks().due_checks(now, std::numeric_limits<std::size_t>::max());
    // Per owner, its first check that may start: quick ones, then those never probed, then the
    // slow ones, each group in the order of due_checks (the longest due first, then the oldest).
    // The owner with the fewest probes running gets the slot.
    struct Candidate {
        std::size_t at = 0;
        int rank = 0;  // 0 quick, 1 never probed, 2 slow
    };
    std::map<std::string, Candidate> first;
    for (std::size_t at = 0; at < due.size(); ++at) {
        const auto id = string_member(due[at], "Id");
        if (id.empty() || running_.contains(id)) continue;
        const auto owner = string_member(due[at], "_owner");
        const bool quick = quick_.contains(id);
        const bool probed = quick || slow_.contains(id);
        const auto owner_slow = owner_slow_.find(owner);
        const bool owner_idle = owner_slow == owner_slow_.end() || owner_slow->second == 0;
        // With 16 slots and 8 slow probes running, a check known to be slow waits, and one never
        // probed starts only if its owner has no slow probe running. Quick checks pass regardless.
        if (!quick && slow_running_ >= slots_ / 2 && (probed || !owner_idle)) continue;
        const Candidate candidate{at, quick ? 0 : probed ? 2 : 1};
        const auto [known, added] = first.emplace(owner, candidate);
        // Strictly less, so among equal ranks the owner keeps the check that came first in `due`.
        if (!added && candidate.rank < known->second.rank) known->second = candidate;
    }
    const auto running_of = [&](const std::string& owner) {
        const auto found = owner_running_.find(owner);
        return found == owner_running_.end() ? std::size_t{0} : found->second;
    };
    // The running count outweighs the rank: an owner with 1 probe running and a never probed check
    // (1, 1) goes before one with 3 running and a quick check (3, 0).
    const auto chosen = std::min_element(first.begin(), first.end(), [&](const auto& a, const auto& b) {
        return std::tuple(running_of(a.first), a.second.rank, a.second.at) <
               std::tuple(running_of(b.first), b.second.rank, b.second.at);
    });
    if (chosen == first.end()) return std::nullopt;
    auto& copy = due[chosen->second.at];
    auto id = string_member(copy, "Id");
    running_.insert(id);
    ++owner_running_[chosen->first];
    // Kept in the job because the check's speed may be judged anew before the slot is freed; `run`
    // must undo exactly what was counted here.
    const bool slow = chosen->second.rank != 0;
    if (slow) {
        ++slow_running_;
        ++owner_slow_[chosen->first];
    }
    return Job{std::move(copy), std::move(id), chosen->first, now, slow};
}

void ProbePool::run(Threads::iterator self, Job job) {
    for (;;) {
        const auto started = clock_->monotonic_now();
        std::optional<probe::Observation> observation;
        try {
            observation = probe_->probe(config_of(job.copy));
        } catch (...) {
        }
        // Measured before the observation is applied, so time spent in that transaction does not
        // make a check slow.
        const bool slow = clock_->monotonic_now() - started >= slow_probe;
        std::exception_ptr failed;
        const auto zones = zones_.lock();
        if (zones) {
            try {
                // A probe that threw left no observation; raising here sends it down the same path
                // as a failed apply.
                if (!observation) {
                    throw AwsError("InternalFailure", "Health probe worker interrupted", 500);
                }
                zones->health_checks().apply_observation(job.copy, *observation, job.now, export_metrics_);
            } catch (...) {
                failed = std::current_exception();
            }
        }
        // Held to the end of the pass, so freeing the slot and taking the next job are one step
        // and `fill` cannot claim the slot in between. The id leaves `running_` only after the
        // apply, which keeps a check still due from being started twice.
        const std::lock_guard lock(mutex_);
        running_.erase(job.id);
        release(owner_running_, job.owner);
        if (job.slow) {
            --slow_running_;
            release(owner_slow_, job.owner);
        }
        if (slow) {
            quick_.erase(job.id);
            slow_.insert(job.id);
        } else {
            quick_.insert(job.id);
            slow_.erase(job.id);
        }
        // The first error wins; later ones are dropped until `fill` has reported it.
        if (failed && !failure_) failure_ = failed;
        std::optional<Job> next;
        // After a failure the checks wait for the next tick, which reports it.
        if (zones && !failure_ && !stopping_) next = take(*zones, zones->now_seconds());
        if (!next) {
            // A thread cannot join itself, so it leaves its iterator for `fill` to reap, or for
            // the destructor to join.
            finished_.push_back(self);
            idle_.notify_all();
            return;
        }
        job = std::move(*next);
    }
}

}  // namespace quoravin::services::route53::tick
