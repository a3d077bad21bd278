// What a walk passes along while one execution runs: the run context of the execution (Run),
// one attempt of one state (Visit) with how it ended well (Step), and the context object that
// templates and intrinsic functions see as "$$". The service builds a Run per execution; the
// walk builds a Visit per attempt and borrows the Run to every nested walk. A Run is read by one
// walk at a time (nested walks run one after another, and a parked walk has none under way); its
// journal and stop are shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/clock/clock.hpp"
#include "services/loops/completion.hpp"
#include "services/states/asl.hpp"
#include "services/states/failure.hpp"
#include "services/states/journal.hpp"

namespace quoravin::services::states::run {

// The run context of one execution.
struct Run {
    // The execution's region, where Task integrations call.
    std::string region;
    // The execution's context object: {"Execution": ..., "StateMachine": ...}.
    nlohmann::json context;
    // The role the execution runs as; the engine's TaskAuthority is asked with it.
    std::string role_arn;
    std::shared_ptr<journal::Journal> journal;
    // Finished by StopExecution; the walk sees it at each state entry and during every pause.
    std::shared_ptr<loops::Completion> stop;
    // A Wait or retry delay longer than this, at any depth, parks the walk (Halt::Parked)
    // instead of holding its thread; none waits on the thread however long.
    std::optional<std::chrono::nanoseconds> parking_threshold;
    // Whether a Task's call, at any depth, parks the walk (Halt::Parked at a `call` point whose
    // call the service makes off the walk) instead of being made on the walk's thread.
    bool park_calls = false;

    // The context object of one attempt: a copy of `context` (an empty object when it is not
    // one) with "State" set to {"EnteredTime": `now` as RFC 3339 UTC with three fraction digits
    // and "Z", "Name": `name`, "RetryCount": `retry_count`}.
    nlohmann::json context_for(std::string_view name, clock::WallTime now,
                               std::uint32_t retry_count) const;
    // Halt::Stopped once the stop is finished, else nothing; answers at once.
    std::optional<failure::Halt> ensure_running() const;
};

// How a state attempt ended well: the state to run next (none ends the walk) and the output,
// which becomes that state's raw input or the walk's result.
struct Step {
    std::optional<std::string> next;
    nlohmann::json output;
};

// One attempt of one state. Borrows the state, its raw input and the run from the walk.
struct Visit {
    nlohmann::json context;
    std::string_view name;
    const asl::State& state;
    // The value with which the walk entered the state; the same for every attempt.
    const nlohmann::json& input;
    const Run& run;
    // Where a Parallel or Map state goes on inside (a ResumePoint of reason `nested`), when
    // this attempt takes up a walk parked in one of its branches or items; else null.
    const failure::ResumePoint* resume = nullptr;

    // InputPath on the raw input, then the Parameters template rendered with it as "$" and the
    // context object as "$$". Throws failure::StateError ("States.DataLimitExceeded" for a
    // rendered input past payload::max_payload_bytes).
    nlohmann::json prepare() const;
    // ResultSelector, ResultPath into the raw input and OutputPath applied to `result`, with the
    // state's next name. Throws failure::StateError ("States.DataLimitExceeded" for a result
    // past payload::max_payload_bytes).
    Step finish(nlohmann::json result) const;
    // The state's next name with `output` as it is.
    Step advance(nlohmann::json output) const;
};

// "2024-05-01T12:00:00.123Z": always three fraction digits, the milliseconds cut, not rounded;
// the form of the context object's times.
std::string entered_time(clock::WallTime now);

// The state's next name: the Next of its transition, none at End or Terminal.
std::optional<std::string> next_of(const asl::State& state);

// `base`'s members (none when it is not an object) with `key` set to `value`.
nlohmann::json merged(nlohmann::json base, std::string_view key, nlohmann::json value);

// A Map iteration's item context: `context` with "Map" set to {"Item": {"Index": index,
// "Value": item}}.
nlohmann::json with_item(nlohmann::json context, std::uint64_t index, nlohmann::json item);

}  // namespace quoravin::services::states::run
