// Reads arbitrary text as a state machine definition. A refusal must be the parser's own error;
// an accepted definition must hold what the parser promises (its start state and every target
// exist, only Choice, Succeed and Fail are terminal), and its choice rules and templates must
// evaluate against a fixed input without any failure but a state error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/json/reader.hpp"
#include "services/states/definition.hpp"

namespace states = quoravin::services::states;
namespace asl = states::asl;
using nlohmann::json;

namespace {

// Parsed on the first call and then shared by later runs, so a result depends on the fuzzed
// definition alone. It holds every JSON type, and "big" is 2^64 - 1, which no signed 64-bit
// integer can hold.
const json& input() {
    static const json value = quoravin::models::json::parse(
        R"({"a": 1, "b": "x", "t": "2024-03-01T01:00:00+01:00", "list": [1, 2.5, "three", null],
            "obj": {"k": "v", "n": null}, "flag": true, "big": 18446744073709551615})");
    return value;
}

const json& context() {
    static const json value = quoravin::models::json::parse(
        R"({"Execution": {"Id": "e-1", "Input": {"k": 1}}, "Map": {"Item": {"Index": 0}}})");
    return value;
}

// The rendered value is dropped, as only the way rendering ends matters. A state without this
// template passes, and an exception other than StateError leaves the fuzz target and ends the
// process.
void render(const std::optional<states::template_::Compiled>& compiled) {
    if (!compiled) return;
    try {
        (void)compiled->render(input(), context());
    } catch (const states::failure::StateError&) {
    }
}

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG.
void require(bool holds) {
    if (!holds) std::abort();
}

// Recurses into Parallel branches and Map processors, each of which is a definition with its own
// states. A target inside a branch must therefore name a state of that branch; a name found only
// in the enclosing machine aborts.
void exercise(const asl::Definition& definition) {
    require(definition.states.contains(definition.start_at));
    for (const auto& [name, state] : definition.states) {
        for (const asl::Catcher& catcher : state.catch_) {
            require(definition.states.contains(catcher.next));
        }
        if (const auto* next = std::get_if<asl::Transition::Next>(&state.transition.kind)) {
            require(definition.states.contains(next->name));
        }
        const bool terminal = std::holds_alternative<asl::StateKind::Choice>(state.kind.type) ||
                              std::holds_alternative<asl::StateKind::Succeed>(state.kind.type) ||
                              std::holds_alternative<asl::StateKind::Fail>(state.kind.type);
        // Comparing for equality checks both directions: a Succeed state with a Next transition
        // aborts, and so does a Terminal transition on a state outside the three kinds. Choice
        // counts as terminal because its targets stand in its rules and default.
        require(terminal ==
                std::holds_alternative<asl::Transition::Terminal>(state.transition.kind));
        render(state.flow.parameters);
        render(state.flow.result_selector);
        if (const auto* choice = std::get_if<asl::StateKind::Choice>(&state.kind.type)) {
            require(!choice->default_ || definition.states.contains(*choice->default_));
            for (const asl::ChoiceRule& rule : choice->choices) {
                require(definition.states.contains(rule.next));
                // Caught for each rule, so a state error in one does not keep the later rules from
                // being checked.
                try {
                    (void)rule.condition.holds(input());
                } catch (const states::failure::StateError&) {
                }
            }
        } else if (const auto* parallel = std::get_if<asl::StateKind::Parallel>(&state.kind.type)) {
            require(!parallel->branches.empty());
            for (const asl::Definition& branch : parallel->branches) exercise(branch);
        } else if (const auto* map = std::get_if<asl::StateKind::Map>(&state.kind.type)) {
            // The null check must come before the processor is dereferenced below. A Map state's
            // input template is its item selector, so flow parameters must be absent.
            require(map->processor != nullptr && !state.flow.parameters);
            render(map->item_selector);
            exercise(*map->processor);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<const asl::Definition> definition;
    try {
        // Only parsing may throw the definition error; the same error from the checks below would
        // escape.
        definition = asl::Definition::parse(text);
    } catch (const states::definition::Error&) {
        return 0;
    }
    require(definition != nullptr);
    exercise(*definition);
    return 0;
}
