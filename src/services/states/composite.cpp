// Parallel and Map states: their branches and items run as nested walks of the same run, one
// after another; the first that does not end well ends the state, and the later ones never run.
// A branch or item that parks parks the whole state with where it stood, and the state's next
// visit goes on from there.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "services/states/engine.hpp"
#include "services/states/flow.hpp"
#include "services/states/journal.hpp"
#include "services/states/json_equal.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::engine {

using failure::ResumePoint;
using nlohmann::json;

namespace {

// The elements of the array at `path` in `input`, copied out once.
json items(const json_path::JsonPath& path, const json& state_input) {
    const json* found = find_at(state_input, path.steps);
    if (found == nullptr || !found->is_array())
        throw failure::StateError(
            std::string(failure::names::runtime),
            "Map ItemsPath '" + path.source + "' does not reference an array");
    return *found;
}

// Where the state goes on once the walk of its branch or item `index` can go on from `inner`.
failure::Halt parked_inside(const run::Visit& visit, std::size_t index, json prepared, json outputs,
                            ResumePoint inner) {
    ResumePoint point;
    point.reason = ResumePoint::Reason::nested;
    point.state = std::string(visit.name);
    point.input = visit.input;
    point.until = inner.until;
    point.call = inner.call;
    point.index = index;
    point.prepared = std::move(prepared);
    point.outputs = std::move(outputs);
    point.inner = std::make_shared<const ResumePoint>(std::move(inner));
    return failure::Halt::parked(std::move(point));
}

// The outputs gathered so far, charged to the state's bound; `add` throws past it.
struct Outputs {
    const run::Visit& visit;
    json values = json::array();
    payload::Budget budget;

    explicit Outputs(const run::Visit& visit) : visit(visit) {
        if (visit.resume) {
            for (const json& output : visit.resume->outputs) add(output);
        }
    }
    void add(json output) {
        if (!budget.charge(output)) {
            throw payload::exceeded(fmt::format("The output of state '{}'", visit.name));
        }
        values.push_back(std::move(output));
    }
    // Adds the output of a branch or item; past the bound, records `failed` and answers the
    // failure that ends the state.
    std::optional<failure::Halt> gather(json output, journal::Journal& journal,
                                        const char* failed) {
        try {
            add(std::move(output));
            return std::nullopt;
        } catch (const failure::StateError& error) {
            journal.record(failed, json::object());
            return failure::Halt::failed(error);
        }
    }
    // The state's end once every branch or item gave its output: `succeeded` recorded, then the
    // visit's finish of the outputs.
    Performed finish(journal::Journal& journal, const char* succeeded) {
        journal.record(succeeded, json::object());
        try {
            return visit.finish(std::move(values));
        } catch (const failure::StateError& error) {
            return failure::Halt::failed(error);
        }
    }
};

}  // namespace

Performed Engine::parallel(const run::Visit& visit) const {
    const auto& state = std::get<asl::StateKind::Parallel>(visit.state.kind.type);
    const ResumePoint* resume = visit.resume;
    auto& journal = *visit.run.journal;
    json input;
    if (resume) {
        input = resume->prepared;
    } else {
        try {
            input = visit.prepare();
        } catch (const failure::StateError& error) {
            return failure::Halt::failed(error);
        }
        journal.record("ParallelStateStarted", json::object());
    }
    Outputs outputs(visit);
    for (std::size_t index = resume ? resume->index : 0; index < state.branches.size(); ++index) {
        const auto& branch = state.branches[index];
        auto walked = resume && index == resume->index
                          ? walk_branch(branch, visit.run, *resume->inner)
                          : walk_branch(branch, visit.run, input);
        if (auto* halt = std::get_if<failure::Halt>(&walked)) {
            if (const auto* point = halt->parked_at()) {
                return parked_inside(visit, index, std::move(input), std::move(outputs.values),
                                     *point);
            }
            if (!halt->is_interrupted()) journal.record("ParallelStateFailed", json::object());
            // Failed goes to this state's Retry and Catch; any other halt ends the walk.
            return std::move(*halt);
        }
        auto refused =
            outputs.gather(std::move(std::get<json>(walked)), journal, "ParallelStateFailed");
        if (refused) return std::move(*refused);
    }
    return outputs.finish(journal, "ParallelStateSucceeded");
}

Performed Engine::map(const run::Visit& visit) const {
    const auto& state = std::get<asl::StateKind::Map>(visit.state.kind.type);
    const ResumePoint* resume = visit.resume;
    auto& journal = *visit.run.journal;
    json input;
    json elements;
    try {
        input = resume ? resume->prepared : flow::select(visit.state.flow.input_path, visit.input);
        elements = items(state.items_path, input);
    } catch (const failure::StateError& error) {
        return failure::Halt::failed(error);
    }
    if (!resume) journal.record("MapStateStarted", json{{"length", elements.size()}});
    Outputs outputs(visit);
    for (std::size_t index = resume ? resume->index : 0; index < elements.size(); ++index) {
        const json details{{"index", index}, {"name", visit.name}};
        Walked walked;
        if (resume && index == resume->index) {
            walked = walk_branch(*state.processor, visit.run, *resume->inner);
        } else {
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
            journal.record("MapIterationStarted", details);
            walked = walk_branch(*state.processor, visit.run, std::move(item_input));
        }
        if (auto* halt = std::get_if<failure::Halt>(&walked)) {
            if (const auto* point = halt->parked_at()) {
                return parked_inside(visit, index, std::move(input), std::move(outputs.values),
                                     *point);
            }
            if (!halt->is_interrupted()) {
                journal.record("MapIterationFailed", details);
                journal.record("MapStateFailed", json::object());
            }
            // Failed goes to this state's Retry and Catch; any other halt ends the walk.
            return std::move(*halt);
        }
        journal.record("MapIterationSucceeded", details);
        auto refused = outputs.gather(std::move(std::get<json>(walked)), journal, "MapStateFailed");
        if (refused) return std::move(*refused);
    }
    return outputs.finish(journal, "MapStateSucceeded");
}

}  // namespace quoravin::services::states::engine
