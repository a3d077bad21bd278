/*
 * Looks up, writes and chains the JSON paths through which a state's data passes. An absent path
 * means null: select then yields {}, while place yields the state input. Paths that fail become
 * StateErrors under two names, one for lookups and one for ResultPath, so callers can tell them
 * apart.
 */
#include "services/states/flow.hpp"

#include <fmt/format.h>

#include <string>

#include "services/states/failure.hpp"
#include "services/states/json_equal.hpp"
#include "services/states/payload.hpp"

namespace quoravin::services::states::flow {

namespace {

[[noreturn]] void nothing_found(const json_path::JsonPath& path, const nlohmann::json& value) {
    throw failure::StateError(std::string(failure::names::runtime),
                              fmt::format("Invalid path '{}' : No results for path in '{}'",
                                          path.source, payload::compact(value)));
}

}  // namespace

nlohmann::json select(const std::optional<json_path::JsonPath>& path, const nlohmann::json& value) {
    if (!path) return nlohmann::json::object();
    const nlohmann::json* found = find_at(value, path->steps);
    if (!found) nothing_found(*path, value);
    return *found;
}

nlohmann::json select(const std::optional<json_path::JsonPath>& path, nlohmann::json&& value) {
    // An empty step list is "$", the whole value, so it can be moved out; a deeper path has to
    // copy its part.
    if (path && path->steps.empty()) return std::move(value);
    return select(path, std::as_const(value));
}

nlohmann::json place(const std::optional<json_path::JsonPath>& path,
                     const nlohmann::json& state_input, nlohmann::json result) {
    if (!path) return state_input;
    try {
        return json_path::write_at(state_input, path->steps, std::move(result));
    } catch (const json_path::Error& error) {
        throw failure::StateError(
            std::string(failure::names::result_path_match_failure),
            fmt::format("Unable to apply ResultPath '{}': {}", path->source, error.what()));
    }
}

nlohmann::json conclude(const asl::DataFlow& flow, const nlohmann::json& state_input,
                        nlohmann::json result, const nlohmann::json& context) {
    if (flow.result_selector) result = flow.result_selector->render(result, context);
    // place returns a temporary, so the owning overload of select runs. With input {"a":1}, result
    // {"r":1}, ResultPath $.r and OutputPath $.r, place gives {"a":1,"r":{"r":1}} and select then
    // gives {"r":1}.
    return select(flow.output_path, place(flow.result_path, state_input, std::move(result)));
}

}  // namespace quoravin::services::states::flow
