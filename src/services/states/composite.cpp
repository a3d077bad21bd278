// Parallel and Map states: their branches and items run as nested walks of the same run, one
// after another; the first that does not end well ends the state, and the later ones never run.
#include <string>

#include "services/states/engine.hpp"
#include "services/states/flow.hpp"
#include "services/states/journal.hpp"
#include "services/states/json_equal.hpp"

namespace quoravin::services::states::engine {

using nlohmann::json;

namespace {

// The elements of the array at `path` in `input`, copied out once.
json items(const json_path::JsonPath& path, const json& input) {
    const json* found = find_at(input, path.steps);
    if (found == nullptr || !found->is_array())
        throw failure::StateError(
            std::string(failure::names::runtime),
            "Map ItemsPath '" + path.source + "' does not reference an array");
    return *found;
}

}  // namespace

Performed Engine::parallel(const run::Visit& visit) const {
    const auto& state = std::get<asl::StateKind::Parallel>(visit.state.kind.type);
    json input;
    try {
        input = visit.prepare();
    } catch (const failure::StateError& error) {
        return failure::Halt::failed(error);
    }
    auto& journal = *visit.run.journal;
    journal.record("ParallelStateStarted", json::object());
    json outputs = json::array();
    for (const auto& branch : state.branches) {
        auto walked = walk_branch(branch, visit.run, input);
        if (auto* halt = std::get_if<failure::Halt>(&walked)) {
            if (!halt->is_interrupted()) journal.record("ParallelStateFailed", json::object());
            // Failed goes to this state's Retry and Catch; any other halt ends the walk.
            return std::move(*halt);
        }
        outputs.push_back(std::move(std::get<json>(walked)));
    }
    journal.record("ParallelStateSucceeded", json::object());
    try {
        return visit.finish(std::move(outputs));
    } catch (const failure::StateError& error) {
        return failure::Halt::failed(error);
    }
}

Performed Engine::map(const run::Visit& visit) const {
    const auto& state = std::get<asl::StateKind::Map>(visit.state.kind.type);
    json input;
    json elements;
    try {
        input = flow::select(visit.state.flow.input_path, visit.input);
        elements = items(state.items_path, input);
    } catch (const failure::StateError& error) {
        return failure::Halt::failed(error);
    }
    auto& journal = *visit.run.journal;
    journal.record("MapStateStarted", json{{"length", elements.size()}});
    json outputs = json::array();
    for (std::size_t index = 0; index < elements.size(); ++index) {
        json item_input;
        try {
            item_input = state.item_selector
                             ? state.item_selector->render(
                                   input, run::with_item(visit.context, index, elements[index]))
                             : std::move(elements[index]);
        } catch (const failure::StateError& error) {
            journal.record("MapStateFailed", json::object());
            return failure::Halt::failed(error);
        }
        const json details{{"index", index}, {"name", visit.name}};
        journal.record("MapIterationStarted", details);
        auto walked = walk_branch(*state.processor, visit.run, std::move(item_input));
        if (auto* halt = std::get_if<failure::Halt>(&walked)) {
            if (!halt->is_interrupted()) {
                journal.record("MapIterationFailed", details);
                journal.record("MapStateFailed", json::object());
            }
            // Failed goes to this state's Retry and Catch; any other halt ends the walk.
            return std::move(*halt);
        }
        journal.record("MapIterationSucceeded", details);
        outputs.push_back(std::move(std::get<json>(walked)));
    }
    journal.record("MapStateSucceeded", json::object());
    try {
        return visit.finish(std::move(outputs));
    } catch (const failure::StateError& error) {
        return failure::Halt::failed(error);
    }
}

}  // namespace quoravin::services::states::engine
