/*
 * Walks a state machine definition state by state, passing each state's output on as the next
 * one's input, until a state without a successor gives the result or a Halt ends the walk. All
 * four public walk forms lead into one loop, which performs a state, sends failures through Retry
 * and then Catch, checks the output's bounds and records it. A pause above the run's threshold is
 * not slept through: the walk returns a ResumePoint, and a later walk with that point re-enters
 * the same loop in the middle of the state. State errors travel as exceptions inside a state's
 * work and become Halt values before they reach the loop.
 */
#include "services/states/engine.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "services/states/flow.hpp"
#include "services/states/journal.hpp"
#include "services/states/json_equal.hpp"
#include "services/states/payload.hpp"
#include "services/states/recovery.hpp"
#include "services/states/task.hpp"
#include "services/states/timestamp.hpp"

namespace quoravin::services::states::engine {

namespace {

using failure::Halt;
using failure::ResumePoint;
using failure::StateError;
using nlohmann::json;

// The longest single wait handed to the Pace. Longer pauses wait in legs of this length, since
// a condition variable's wait overflows on deadlines near the largest duration.
constexpr std::chrono::nanoseconds longest_leg = std::chrono::hours(24);

// Indexed by the position of the kind in the state's variant, so the names must stay in the order
// of its alternatives. A name also becomes part of the event types: index 3 gives
// "WaitStateEntered".
constexpr std::string_view kind_names[] = {"Pass",    "Task", "Choice",   "Wait",
                                           "Succeed", "Fail", "Parallel", "Map"};

std::string_view kind_name(const asl::State& state) { return kind_names[state.kind.type.index()]; }

// The bound is tested as a > max - b because computing a + b first would already overflow. Only
// sums past the largest duration are caught; with a negative b it is plain addition.
std::chrono::nanoseconds saturated_sum(std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
    if (b > std::chrono::nanoseconds::zero() && a > std::chrono::nanoseconds::max() - b) {
        return std::chrono::nanoseconds::max();
    }
    return a + b;
}

std::chrono::nanoseconds seconds_of(std::uint64_t seconds) {
    // 9,223,372,036 whole seconds, the most whose count in nanoseconds still fits in 64 signed
    // bits.
    constexpr auto most =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
    if (seconds > most) return std::chrono::nanoseconds::max();
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// From `now` until `until`: zero when it is not after now, the largest duration when it is
// further off than a duration holds (a year-9999 timestamp).
std::chrono::nanoseconds until_time(const models::date_time::Timestamp& until,
                                    clock::WallTime now) {
    const auto since_epoch = now.time_since_epoch();
    // floor, unlike a truncating cast, keeps the nanosecond remainder between 0 and 999,999,999
    // even for times before the epoch.
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const std::int64_t now_nanos = (since_epoch - now_seconds).count();
    const std::int64_t seconds = until.seconds - now_seconds.count();  // years 0 to 9999 fit
    // May be negative and then borrows from the seconds: from 8.5 s until 10.2 s gives 2 s and
    // -300,000,000 ns, which add up to 1.7 s.
    const std::int64_t nanos = std::int64_t{until.nanos} - now_nanos;
    if (seconds < 0 || (seconds == 0 && nanos <= 0)) return std::chrono::nanoseconds::zero();
    // One second is held back from the limit so that adding the nanoseconds, less than a second
    // either way, cannot overflow.
    if (seconds >= std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
}

[[noreturn]] void invalid_wait_path(const json_path::JsonPath& path) {
    throw StateError(
        std::string(failure::names::runtime),
        fmt::format("The Wait path '{}' does not reference a valid value", path.source));
}

}  // namespace

// How long a Wait state waits, from `now`. Throws ("States.Runtime", "The Wait path '{path}'
// does not reference a valid value").
std::chrono::nanoseconds wait_duration(const asl::WaitFor& wait, const json& state_input,
                                       clock::WallTime now) {
    if (const auto* seconds = std::get_if<asl::WaitFor::Seconds>(&wait.kind)) {
        return seconds_of(seconds->seconds);
    }
    if (const auto* timestamp = std::get_if<asl::WaitFor::Timestamp>(&wait.kind)) {
        return until_time(timestamp->time.utc, now);
    }
    if (const auto* by_path = std::get_if<asl::WaitFor::SecondsPath>(&wait.kind)) {
        const json* found = find_at(state_input, by_path->path.steps);
        if (!found) invalid_wait_path(by_path->path);
        if (found->is_number_unsigned()) return seconds_of(found->get<std::uint64_t>());
        // A JSON number can be stored as signed although it is not negative, for example when
        // built from a C++ int, so both storages are accepted. Fractions such as 5.0, negative
        // numbers and other types fall through to the error.
        if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
            return seconds_of(static_cast<std::uint64_t>(found->get<std::int64_t>()));
        }
        invalid_wait_path(by_path->path);
    }
    const auto& by_path = std::get<asl::WaitFor::TimestampPath>(wait.kind);
    const json* found = find_at(state_input, by_path.path.steps);
    if (!found || !found->is_string()) invalid_wait_path(by_path.path);
    const auto time = definition::read_timestamp(found->get_ref<const std::string&>());
    if (!time) invalid_wait_path(by_path.path);
    return until_time(time->utc, now);
}

namespace {

// Where a walk begins: a state entered with its raw input, or a parked wait taken up again.
struct Start {
    std::string state;
    json input;
    // Empty when the state is entered anew. Otherwise its own input has been moved to the field
    // above and must be put back if the point is parked again.
    std::optional<ResumePoint> resume;
};

// Strictly above the threshold: with one of 60 s, a wait of exactly 60 s blocks the thread and a
// longer one parks. A run without a threshold blocks for every wait.
bool parks(const run::Run& run, std::chrono::nanoseconds wait) {
    return run.parking_threshold && wait > *run.parking_threshold;
}

Performed pass(const run::Visit& visit, const asl::StateKind::Pass& pass) {
    // Prepared even when a fixed Result then replaces it, so a StateError raised in preparing
    // still fails the state.
    json effective = visit.prepare();
    return visit.finish(pass.result ? *pass.result : std::move(effective));
}

// The first rule that holds wins, so the order of the rules matters, and Default counts only after
// all have failed. The rules see the input after InputPath, and that same value, cut by
// OutputPath, is the output.
Performed choose(const run::Visit& visit, const asl::StateKind::Choice& choice) {
    json effective = flow::select(visit.state.flow.input_path, visit.input);
    std::optional<std::string> next;
    for (const asl::ChoiceRule& rule : choice.choices) {
        if (rule.condition.holds(effective)) {
            next = rule.next;
            break;
        }
    }
    if (!next) next = choice.default_;
    if (!next) {
        throw StateError(
            std::string(failure::names::no_choice_matched),
            fmt::format("No Choice Rules matched the input of state '{}'", visit.name));
    }
    return run::Step{std::move(next),
                     flow::select(visit.state.flow.output_path, std::move(effective))};
}

Performed succeed(const run::Visit& visit) {
    json effective = flow::select(visit.state.flow.input_path, visit.input);
    // The absent next state is what makes the walk end with this output.
    return run::Step{std::nullopt,
                     flow::select(visit.state.flow.output_path, std::move(effective))};
}

// A Wait state whose pause is over: OutputPath on its effective input.
run::Step waited(const asl::State& state, const json& state_input) {
    json effective = flow::select(state.flow.input_path, state_input);
    return run::Step{run::next_of(state),
                     flow::select(state.flow.output_path, std::move(effective))};
}

// A Task attempt whose call was made: the call's result finished by the visit.
Performed concluded(const run::Visit& visit, task::Call& call) {
    // Caught here because the walk also calls this directly when it takes up a parked call,
    // outside the try block of perform.
    try {
        return visit.finish(call.conclude());
    } catch (StateError& error) {
        return Halt::failed(std::move(error));
    }
}

}  // namespace

// Starts with the authority that allows everything, so authority() has an object to refer to even
// if with_authority is not called.
Engine::Engine(std::shared_ptr<const invocation::FunctionInvocation> functions,
               loops::PaceHandle pace, clock::ClockHandle clock)
    : functions_(std::move(functions)),
      pace_(std::move(pace)),
      clock_(std::move(clock)),
      authority_(std::make_shared<AllowEveryTask>()) {}

void Engine::with_messaging(std::shared_ptr<invocation::TopicPublisher> sns,
                            std::shared_ptr<invocation::MessageQueues> sqs) {
    std::unique_lock lock(messaging_mutex_);
    messaging_ = Messaging{std::move(sns), std::move(sqs)};
}

// Belongs before the first walk: the pointer is replaced without a lock, while authority() hands
// out a reference to the object it holds.
void Engine::with_authority(std::shared_ptr<const TaskAuthority> authority) {
    authority_ = std::move(authority);
}

std::optional<Messaging> Engine::messaging() const {
    std::shared_lock lock(messaging_mutex_);
    // The copied shared pointers keep both services alive for the caller after the lock is
    // released.
    return messaging_;
}

namespace {

// The walk itself, of a whole machine or of a nested branch or item alike.
Walked walk_from(const Engine& engine, const asl::Definition& definition, const run::Run& run,
                 Start start) {
    std::string current = std::move(start.state);
    json value = std::move(start.input);
    std::optional<ResumePoint> resume = std::move(start.resume);
    for (;;) {
        // Runs before each state, including one taken up from a parked point, so a cycle of states
        // that never waits still notices a stop.
        if (auto halt = engine.check(run)) return std::move(*halt);
        const auto found = definition.states.find(current);
        if (found == definition.states.end()) {
            return Halt::failed(StateError(std::string(failure::names::runtime),
                                           fmt::format("no state '{}'", current)));
        }
        const asl::State& state = found->second;
        const std::string_view kind = kind_name(state);
        const bool is_task = std::holds_alternative<asl::StateKind::Task>(state.kind.type);

        // Made anew on each entry: a state reached again through a cycle starts with no retries
        // used.
        auto budget = recovery::RetryBudget::fresh(state);
        std::optional<Performed> outcome;
        // A walk parked inside this state's branches or items, which its next attempt takes up.
        std::optional<ResumePoint> inside;
        if (resume) {
            budget.attempts = std::move(resume->attempts);
            // One counter per Retry rule: a point with fewer counters is filled up with zeros.
            budget.attempts.resize(state.retry.size(), 0);
            // Copied back because this same point is returned if the remaining time has to park
            // once more.
            resume->attempts = budget.attempts;
            if (resume->reason == ResumePoint::Reason::nested) {
                inside = std::move(*resume);
            } else if (resume->reason == ResumePoint::Reason::call) {
                // Uses the context saved when the call was parked instead of building one, so the
                // attempt ends with the context it began with.
                const run::Visit visit{std::move(resume->context), current, state, value, run};
                outcome = concluded(visit, *resume->call);
            } else {
                // The deadline is absolute on the Pace, so time spent parked counts: a deadline at
                // 500 s taken up at 440 s leaves 60 s. One already past leaves a negative rest,
                // and the pause ends without a further delay.
                const auto left = resume->until - engine.pace().now();
                if (parks(run, left)) {
                    // The input was moved out of the point when the walk began; without this the
                    // next continuation would start from an empty value.
                    resume->input = std::move(value);
                    return Halt::parked(std::move(*resume));
                }
                if (auto halt = engine.pause_until(resume->until, run)) return std::move(*halt);
                // Only a Wait is finished by its pause. After a retry delay the outcome stays
                // empty, which makes the loop below perform the state again.
                if (resume->reason == ResumePoint::Reason::wait) {
                    try {
                        outcome = waited(state, value);
                    } catch (StateError& error) {
                        outcome = Halt::failed(std::move(error));
                    }
                }
            }
            // Cleared so that the next state in the walk is entered normally, with its own
            // StateEntered event.
            resume.reset();
        } else {
            run.journal->record(fmt::format("{}StateEntered", kind),
                                journal::with_data({{"name", current}}, "input", value));
        }

        run::Step step;
        for (;;) {
            // An outcome is already there when a parked Wait or call was just finished; it then
            // takes the place of the first attempt, and its failure still reaches Retry and Catch.
            if (!outcome) {
                const run::Visit visit{
                    run.context_for(current, engine.clock().now(), budget.retry_count()),
                    current,
                    state,
                    value,
                    run,
                    inside ? &*inside : nullptr};
                outcome = engine.perform(visit);
                // Only the first attempt goes on inside the parked branch or item; a retry after
                // it starts the whole state over.
                inside.reset();
            }
            Performed performed = std::move(*outcome);
            outcome.reset();
            if (auto* done = std::get_if<run::Step>(&performed)) {
                step = std::move(*done);
                break;
            }
            Halt& halt = std::get<Halt>(performed);
            if (auto* parked = std::get_if<Halt::Parked>(&halt.reason)) {
                // Filled in here because perform does not know the retry counters. They are the
                // ones of this state, not those of a nested walk.
                parked->point.attempts = budget.attempts;
                return std::move(halt);
            }
            const StateError* error = halt.failure();
            // Stopped and Interrupted carry no error, so neither Retry nor Catch can hold up the
            // end of the walk.
            if (!error) return std::move(halt);
            if (auto retry = budget.next(state.retry, *error, is_task)) {
                if (parks(run, retry->delay)) {
                    // Stores the counters with this retry already counted, so the continuation
                    // only has to wait out the delay and attempt the state.
                    return Halt::parked(
                        ResumePoint{ResumePoint::Reason::retry, current, std::move(value),
                                    std::move(retry->budget.attempts),
                                    saturated_sum(engine.pace().now(), retry->delay)});
                }
                if (auto stop = engine.pause(retry->delay, run)) return std::move(*stop);
                budget = std::move(retry->budget);
                continue;
            }
            // Reached once no Retry rule grants another attempt. Catch gets the state's input
            // along with the error and yields either a step to go on with or the error, which ends
            // the walk.
            auto taken = recovery::caught(
                state, value, std::move(std::get<Halt::Failed>(halt.reason).error), is_task);
            if (auto* uncaught = std::get_if<StateError>(&taken)) {
                return Halt::failed(std::move(*uncaught));
            }
            step = std::move(std::get<run::Step>(taken));
            break;
        }

        // Checked before it is recorded, so that no value past the bounds is kept or passed on:
        // nothing walks a value deeper than a read one, however many passes (or how long a
        // ResultPath) built it. The depth first, since its count does not recurse.
        if (!payload::nests_within(step.output)) {
            return Halt::failed(
                payload::too_deep(fmt::format("The output of state '{}'", current)));
        }
        if (!payload::fits(step.output)) {
            return Halt::failed(
                payload::exceeded(fmt::format("The output of state '{}'", current)));
        }
        run.journal->record(fmt::format("{}StateExited", kind),
                            journal::with_data({{"name", current}}, "output", step.output));
        if (!step.next) return std::move(step.output);
        current = std::move(*step.next);
        value = std::move(step.output);
    }
}

}  // namespace

Walked Engine::walk(const asl::Definition& definition, const run::Run& run, json input) const {
    return walk_from(*this, definition, run, Start{definition.start_at, std::move(input), {}});
}

Walked Engine::walk(const asl::Definition& definition, const run::Run& run,
                    failure::ResumePoint point) const {
    // The name is copied, since the point must still carry it if it parks again. The input is
    // moved out before the point itself is moved into Start.
    std::string state = point.state;
    json input = std::move(point.input);
    return walk_from(*this, definition, run,
                     Start{std::move(state), std::move(input), std::move(point)});
}

Walked Engine::walk_branch(const asl::Definition& definition, const run::Run& run,
                           json input) const {
    return walk_from(*this, definition, run, Start{definition.start_at, std::move(input), {}});
}

Walked Engine::walk_branch(const asl::Definition& definition, const run::Run& run,
                           failure::ResumePoint point) const {
    return walk(definition, run, std::move(point));
}

Performed Engine::perform(const run::Visit& visit) const {
    const auto& type = visit.state.kind.type;
    try {
        if (const auto* kind = std::get_if<asl::StateKind::Pass>(&type)) return pass(visit, *kind);
        if (const auto* kind = std::get_if<asl::StateKind::Task>(&type)) {
            auto call = task(kind->resource, visit.prepare(), visit.run);
            if (visit.run.park_calls) {
                ResumePoint point;
                point.reason = ResumePoint::Reason::call;
                point.state = std::string(visit.name);
                // The unprepared input is kept, because Retry, Catch and the finishing of the
                // visit work from the state's own input.
                point.input = visit.input;
                point.call = std::move(call);
                point.context = visit.context;
                return Halt::parked(std::move(point));
            }
            call->make();
            return concluded(visit, *call);
        }
        if (const auto* kind = std::get_if<asl::StateKind::Choice>(&type))
            return choose(visit, *kind);
        if (const auto* kind = std::get_if<asl::StateKind::Wait>(&type)) {
            json effective = flow::select(visit.state.flow.input_path, visit.input);
            const auto duration = wait_duration(kind->wait, effective, clock_->now());
            if (parks(visit.run, duration)) {
                // The duration was measured on the wall clock, but the deadline is set on the
                // Pace, which later measures what is left. The input is stored before InputPath,
                // which is applied again when the wait is finished; the empty counters are filled
                // in by the walk.
                return Halt::parked(ResumePoint{ResumePoint::Reason::wait,
                                                std::string(visit.name),
                                                visit.input,
                                                {},
                                                saturated_sum(pace_->now(), duration)});
            }
            if (auto halt = pause(duration, visit.run)) return std::move(*halt);
            return visit.advance(flow::select(visit.state.flow.output_path, std::move(effective)));
        }
        if (std::holds_alternative<asl::StateKind::Succeed>(type)) return succeed(visit);
        if (const auto* kind = std::get_if<asl::StateKind::Fail>(&type)) {
            return Halt::failed(StateError(kind->error.value_or(""), kind->cause.value_or("")));
        }
        if (std::holds_alternative<asl::StateKind::Parallel>(type)) return parallel(visit);
        // Map is the one kind left after the tests above.
        return map(visit);
    } catch (StateError& error) {
        return Halt::failed(std::move(error));
    }
}

// A negative delay counts as zero, and even then the stop checks at the end of pause_until are
// made.
std::optional<failure::Halt> Engine::pause(std::chrono::nanoseconds delay,
                                           const run::Run& run) const {
    return pause_until(
        saturated_sum(pace_->now(), std::max(delay, std::chrono::nanoseconds::zero())), run);
}

std::optional<failure::Halt> Engine::pause_until(std::chrono::nanoseconds deadline,
                                                 const run::Run& run) const {
    for (;;) {
        const auto now = pace_->now();
        // A wait of 60 hours runs as legs of 24, 24 and 12 hours. The time is read anew for each
        // leg, so a late wake does not add up, and the last leg ends exactly on the deadline.
        const bool last = deadline - now <= longest_leg;
        const auto leg = last ? deadline : now + longest_leg;
        loops::Wake wake = loops::Wake::elapsed;
        if (run.stop) {
            wake = pace_->wait_until(leg, *run.stop);
        } else if (!pace_->wait_until(leg)) {
            wake = loops::Wake::stopping;
        }
        if (wake == loops::Wake::finished) return Halt::stopped();
        if (wake == loops::Wake::stopping) {
            // A wake for stopping while the Pace itself is not stopping is reported as a stop of
            // the run.
            return pace_->stopping() ? Halt::interrupted() : Halt::stopped();
        }
        if (last) break;
    }
    // The deadline and a stop can coincide, so the run is asked once more before the pause counts
    // as passed.
    if (auto stopped = run.ensure_running()) return stopped;
    if (pace_->stopping()) return Halt::interrupted();
    return std::nullopt;
}

// The order decides what is reported when several apply: the run's own stop, then the stopping
// process, then a full journal.
std::optional<failure::Halt> Engine::check(const run::Run& run) const {
    if (auto stopped = run.ensure_running()) return stopped;
    if (pace_->stopping()) return Halt::interrupted();
    // Room is kept for the execution's own final event.
    if (run.journal->size() + 1 >= journal::max_events) {
        return Halt::failed(StateError(
            std::string(failure::names::runtime),
            fmt::format("The execution reached the maximum number of history events ({})",
                        journal::max_events)));
    }
    return std::nullopt;
}

}  // namespace quoravin::services::states::engine
