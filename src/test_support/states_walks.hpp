// Doubles for walking state machines in tests, on one thread and without real time: a Pace whose
// waits end at once by moving the clock to their deadline (optionally finishing a stop when a
// wait reaches a set time), a Walker that holds an engine and one run, and the golden form of a
// history, one line per event. Not for sharing between threads beyond one walk at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "services/clock/clock.hpp"
#include "services/loops/completion.hpp"
#include "services/loops/pace.hpp"
#include "services/states/asl.hpp"
#include "services/states/engine.hpp"
#include "services/states/journal.hpp"
#include "services/states/run.hpp"

namespace quoravin::test_support {

class SteppingPace final : public services::loops::Pace {
  public:
    explicit SteppingPace(std::shared_ptr<services::clock::ManualClock> clock)
        : clock_(std::move(clock)) {}

    // The wait that reaches `at` (pace time) ends there as a stop: `stop` is finished.
    void stop_at(std::chrono::nanoseconds at, std::shared_ptr<services::loops::Completion> stop) {
        std::lock_guard lock(mutex_);
        stop_at_ = at;
        stop_ = std::move(stop);
    }
    // Every wait from now on ends as stopping (the process is stopping).
    void shut_down() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The length of each wait, in order (a long pause may be waited in several legs).
    std::vector<std::chrono::nanoseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    std::chrono::nanoseconds now() const override { return clock_->monotonic_now(); }
    bool wait_until(std::chrono::nanoseconds deadline) const override {
        return reach(deadline) == services::loops::Wake::elapsed;
    }
    services::loops::Wake wait_until(std::chrono::nanoseconds deadline,
                                     const services::loops::Completion& completion) const override {
        if (completion.finished()) return services::loops::Wake::finished;
        return reach(deadline);
    }
    bool stopping() const override {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

  private:
    services::loops::Wake reach(std::chrono::nanoseconds deadline) const {
        std::unique_lock lock(mutex_);
        if (stopping_) return services::loops::Wake::stopping;
        const auto now = clock_->monotonic_now();
        if (stop_at_ && *stop_at_ <= deadline) {
            if (*stop_at_ > now) clock_->advance(*stop_at_ - now);
            waits_.push_back(std::max(*stop_at_ - now, std::chrono::nanoseconds::zero()));
            stop_at_.reset();
            auto stop = std::move(stop_);
            lock.unlock();
            stop->finish();
            return services::loops::Wake::finished;
        }
        if (deadline > now) clock_->advance(deadline - now);
        waits_.push_back(std::max(deadline - now, std::chrono::nanoseconds::zero()));
        return services::loops::Wake::elapsed;
    }

    std::shared_ptr<services::clock::ManualClock> clock_;
    mutable std::mutex mutex_;
    mutable std::vector<std::chrono::nanoseconds> waits_;
    mutable std::optional<std::chrono::nanoseconds> stop_at_;
    mutable std::shared_ptr<services::loops::Completion> stop_;
    bool stopping_ = false;
};

// "3 2 2024-05-01T12:00:01Z PassStateExited {...}": id, previous id, time, type and details.
inline std::vector<std::string> history_lines(const services::states::journal::Journal& journal) {
    std::vector<std::string> lines;
    for (const auto& event : journal.events()) {
        lines.push_back(std::to_string(event.id) + " " + std::to_string(event.previous_event_id) +
                        " " + models::date_time::rfc3339(event.timestamp) + " " + event.event_type +
                        " " + event.details.dump());
    }
    return lines;
}

// One engine and one execution's run on a manual clock starting at 2024-05-01T12:00:00Z.
struct Walker {
    static services::clock::WallTime start() {
        return services::clock::WallTime{
            std::chrono::sys_days{std::chrono::year{2024} / std::chrono::May / 1} +
            std::chrono::hours(12)};
    }

    explicit Walker(std::shared_ptr<const services::invocation::FunctionInvocation> functions = {},
                    std::shared_ptr<const services::loops::Pace> pace_override = {})
        : clock(std::make_shared<services::clock::ManualClock>(start())),
          pace(std::make_shared<SteppingPace>(clock)),
          engine(std::make_shared<services::states::engine::Engine>(
              std::move(functions),
              pace_override ? std::move(pace_override)
                            : std::static_pointer_cast<const services::loops::Pace>(pace),
              clock)) {
        run.region = "us-east-1";
        run.context = {
            {"Execution", {{"Id", "arn:aws:states:us-east-1:000000000000:execution:m:e"}}},
            {"StateMachine", {{"Id", "arn:aws:states:us-east-1:000000000000:stateMachine:m"}}}};
        run.role_arn = "arn:aws:iam::000000000000:role/machine";
        run.journal = std::make_shared<services::states::journal::Journal>(clock);
        run.stop = std::make_shared<services::loops::Completion>();
    }

    services::states::engine::Walked walk(const std::string& definition, nlohmann::json input) {
        machine = services::states::asl::Definition::parse(definition);
        return engine->walk(*machine, run, std::move(input));
    }
    std::vector<std::string> history() const { return history_lines(*run.journal); }

    std::shared_ptr<services::clock::ManualClock> clock;
    std::shared_ptr<SteppingPace> pace;
    std::shared_ptr<services::states::engine::Engine> engine;
    services::states::run::Run run;
    std::shared_ptr<const services::states::asl::Definition> machine;
};

}  // namespace quoravin::test_support
