// The data-flow paths of a state: `select` for InputPath, OutputPath and every other lookup,
// `place` for ResultPath, and `conclude`, the output side (ResultSelector, ResultPath,
// OutputPath) of a state that yields a result. Pure functions over plain values, safe from any
// thread; a failure throws failure::StateError and changes nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "services/json_path/json_path.hpp"
#include "services/states/asl.hpp"

namespace quoravin::services::states::flow {

// The value at `path` in `value`: {} when the path is none (written as null), else a copy of
// what it finds. Throws ("States.Runtime", "Invalid path '{path}' : No results for path in
// '{value}'").
nlohmann::json select(const std::optional<json_path::JsonPath>& path, const nlohmann::json& value);
// The same on an owned value, which "$" hands back without a copy.
nlohmann::json select(const std::optional<json_path::JsonPath>& path, nlohmann::json&& value);

// `result` written into a copy of `input` at the ResultPath `path` (none keeps `input` and drops
// the result; "$" gives `result`). Throws ("States.ResultPathMatchFailure", "Unable to apply
// ResultPath '{path}': {reason}").
nlohmann::json place(const std::optional<json_path::JsonPath>& path,
                     const nlohmann::json& state_input, nlohmann::json result);

// The output of a state with a result: ResultSelector rendered on `result` (with `context` as
// "$$"), placed at ResultPath into `input`, then selected by OutputPath. Throws
// failure::StateError.
nlohmann::json conclude(const asl::DataFlow& flow, const nlohmann::json& state_input,
                        nlohmann::json result, const nlohmann::json& context);

}  // namespace quoravin::services::states::flow
