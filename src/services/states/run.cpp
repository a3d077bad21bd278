/*
 * Prepares and concludes the attempts of a state. For each attempt `context_for` builds the
 * context object, `prepare` turns the raw input into the effective one, and `finish` or `advance`
 * makes the Step that names the next state. Rendered inputs and results are measured before they
 * go further, and a value past the bound leaves as a thrown StateError.
 */
#include "services/states/run.hpp"

#include <fmt/format.h>

#include "models/date_time.hpp"
#include "services/states/flow.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::run {

// `floor` rounds towards the past, unlike a cast, so the remainder stays within 0 to 999 even for
// times before 1970.
std::string entered_time(clock::WallTime now) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
    std::string text = models::date_time::rfc3339_second(seconds.count());
    text.pop_back();  // the "Z"
    return fmt::format("{}.{:03}Z", text, (millis - seconds).count());
}

nlohmann::json Run::context_for(std::string_view name, clock::WallTime now,
                                std::uint32_t retry_count) const {
    nlohmann::json state = {
        {"EnteredTime", entered_time(now)}, {"Name", name}, {"RetryCount", retry_count}};
    // `merged` takes its base by value, so the run's own context stays as it was for the next
    // attempt.
    return merged(context, "State", std::move(state));
}

std::optional<failure::Halt> Run::ensure_running() const {
    // A run without a stop signal counts as running.
    if (stop && stop->finished()) return failure::Halt::stopped();
    return std::nullopt;
}

nlohmann::json Visit::prepare() const {
    nlohmann::json effective = flow::select(state.flow.input_path, input);
    if (!state.flow.parameters) return effective;
    auto rendered = state.flow.parameters->render(effective, context);
    if (!payload::fits(rendered)) {
        throw payload::exceeded(fmt::format("The input of state '{}'", name));
    }
    return rendered;
}

Step Visit::finish(nlohmann::json result) const {
    // Measured ahead of `conclude`, so a selector or path that would shrink an oversized result
    // does not rescue it.
    if (!payload::fits(result)) {
        throw payload::exceeded(fmt::format("The result of state '{}'", name));
    }
    return Step{next_of(state), flow::conclude(state.flow, input, std::move(result), context)};
}

Step Visit::advance(nlohmann::json output) const { return Step{next_of(state), std::move(output)}; }

std::optional<std::string> next_of(const asl::State& state) {
    if (const auto* next = std::get_if<asl::Transition::Next>(&state.transition.kind)) {
        return next->name;
    }
    return std::nullopt;
}

nlohmann::json merged(nlohmann::json base, std::string_view key, nlohmann::json value) {
    // Anything but an object, null included, is replaced by an empty object, since a string key
    // cannot be set on it.
    if (!base.is_object()) base = nlohmann::json::object();
    base[std::string(key)] = std::move(value);
    return base;
}

nlohmann::json with_item(nlohmann::json context, std::uint64_t index, nlohmann::json item) {
    // An outer Map's "Map" member is replaced, so a nested iteration sees its own item.
    return merged(std::move(context), "Map",
                  {{"Item", {{"Index", index}, {"Value", std::move(item)}}}});
}

}  // namespace quoravin::services::states::run
