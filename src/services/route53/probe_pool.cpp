#include "services/route53/probe_pool.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "models/error.hpp"
#include "services/route53/health_checks.hpp"

namespace quoravin::services::route53::tick {
namespace {

const nlohmann::json& config_of(const nlohmann::json& record) {
    static const nlohmann::json none;
    const auto found = record.find("HealthCheckConfig");
    return found == record.end() ? none : *found;
}

}  // namespace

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
        all.splice(all.end(), threads_);
    }
    // Joined outside the lock, which each thread takes once more on its way out.
    all.clear();
}

void ProbePool::fill() {
    std::vector<std::jthread> done;
    const auto zones = zones_.lock();
    const std::lock_guard lock(mutex_);
    for (const auto at : finished_) {
        done.push_back(std::move(*at));
        threads_.erase(at);
    }
    finished_.clear();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    // Nothing is probed before the stored checks are loaded; the pool does not wait for them.
    if (!zones || stopping_ || !zones->loaded()) return;
    const auto state = zones->published();
    std::erase_if(quick_, [&](const std::string& id) { return state->checks.find(id) == nullptr; });
    const auto now = zones->now_seconds();
    while (running_.size() < slots_) {
        auto job = take(*zones, now);
        if (!job) break;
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
    auto due = zones.health_checks().due_checks(now, std::numeric_limits<std::size_t>::max());
    const auto id_of = [](const nlohmann::json& record) {
        const auto id = record.find("Id");
        return id != record.end() && id->is_string() ? id->get<std::string>() : std::string();
    };
    // Quick checks first; each group in the order of due_checks (the longest due first).
    std::stable_partition(due.begin(), due.end(), [&](const nlohmann::json& record) {
        return quick_.contains(id_of(record));
    });
    for (auto& copy : due) {
        auto id = id_of(copy);
        if (id.empty() || running_.contains(id)) continue;
        const bool slow = !quick_.contains(id);
        if (slow && slow_running_ >= slots_ / 2) continue;
        running_.insert(id);
        if (slow) ++slow_running_;
        return Job{std::move(copy), std::move(id), now, slow};
    }
    return std::nullopt;
}

void ProbePool::run(Threads::iterator self, Job job) {
    for (;;) {
        const auto started = clock_->monotonic_now();
        std::optional<probe::Observation> observation;
        try {
            observation = probe_->probe(config_of(job.copy));
        } catch (...) {
        }
        const bool slow = clock_->monotonic_now() - started >= slow_probe;
        std::exception_ptr failed;
        const auto zones = zones_.lock();
        if (zones) {
            try {
                if (!observation) {
                    throw AwsError("InternalFailure", "Health probe worker interrupted", 500);
                }
                zones->health_checks().apply_observation(job.copy, *observation, job.now, export_metrics_);
            } catch (...) {
                failed = std::current_exception();
            }
        }
        const std::lock_guard lock(mutex_);
        running_.erase(job.id);
        if (job.slow) --slow_running_;
        if (slow) {
            quick_.erase(job.id);
        } else {
            quick_.insert(job.id);
        }
        if (failed && !failure_) failure_ = failed;
        std::optional<Job> next;
        // After a failure the checks wait for the next tick, which reports it.
        if (zones && !failure_ && !stopping_) next = take(*zones, zones->now_seconds());
        if (!next) {
            finished_.push_back(self);
            idle_.notify_all();
            return;
        }
        job = std::move(*next);
    }
}

}  // namespace quoravin::services::route53::tick
