// Runs a state machine whose looping states nest their data deeper on every pass, in the ways a
// definition can: a ResultPath of many members, nested States.Array calls, a Parameters template
// of nested objects, a ResultPath into the state's own input, a Parallel wrapping its input in
// an array. Each pass and depth comes from the input. The walk must end in a failure of the
// execution's own bounds ("States.Runtime" at the depth bound or the history's event bound,
// "States.DataLimitExceeded") or a ResultPath that cannot be written, never a crash, and every
// output it records must be readable again by the JSON reader.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/json/reader.hpp"
#include "test_support/states_walks.hpp"

namespace {

using nlohmann::json;
namespace states = quoravin::services::states;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

std::string repeated(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// The state that byte `kind` picks, `count` levels deep, going on to `next`.
json state(std::uint8_t kind, std::size_t count, const std::string& next) {
    switch (kind % 5) {
        case 0:
            return {{"Type", "Pass"}, {"Next", next}, {"ResultPath", "$" + repeated(".a", count)}};
        case 1: {
            const std::size_t calls = 1 + count % 120;
            return {{"Type", "Pass"},
                    {"Next", next},
                    {"Parameters",
                     {{"v.$", repeated("States.Array(", calls) + "$" + repeated(")", calls)}}}};
        }
        case 2: {
            json template_ = {{"v.$", "$"}};
            for (std::size_t i = 0; i < 1 + count % 120; ++i) template_ = json{{"o", template_}};
            return {{"Type", "Pass"}, {"Next", next}, {"Parameters", template_}};
        }
        case 3:
            return {{"Type", "Pass"}, {"Next", next}, {"ResultPath", "$.self"}};
        default:
            return {{"Type", "Parallel"},
                    {"Next", next},
                    {"Branches",
                     json::array({{{"StartAt", "B"},
                                   {"States", {{"B", {{"Type", "Pass"}, {"End", true}}}}}}})}};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 16) return 0;
    // Pairs of bytes: the kind of state and how deep it nests (up to 50,000 members for a path).
    const std::size_t count = size / 2;
    json machine_states = json::object();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t levels = (std::size_t{data[2 * i + 1]} * 197) % 50'000;
        machine_states["S" + std::to_string(i)] =
            state(data[2 * i], levels, "S" + std::to_string((i + 1) % count));
    }
    const std::string definition = json{{"StartAt", "S0"}, {"States", machine_states}}.dump();
    quoravin::test_support::Walker walker;
    const auto walked = walker.walk(definition, json::object());
    const auto* halt = std::get_if<states::failure::Halt>(&walked);
    require(halt != nullptr);
    const auto* error = halt->failure();
    require(error != nullptr);
    // A ResultPath into an array (after a Parallel) fails the write instead.
    require(error->error == states::failure::names::runtime ||
            error->error == states::failure::names::data_limit_exceeded ||
            error->error == states::failure::names::result_path_match_failure);
    for (const auto& event : walker.run.journal->events()) {
        for (const char* key : {"input", "output"}) {
            const auto found = event.details.find(key);
            if (found == event.details.end() || !found->is_string()) continue;
            (void)quoravin::models::json::parse(found->get_ref<const std::string&>());
        }
    }
    return 0;
}
