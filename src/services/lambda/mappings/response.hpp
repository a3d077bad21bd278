// What one invocation of a stream batch came to: success with the window state the function
// returned, failure from a named record on (ReportBatchItemFailures), or failure of the whole
// batch. Pure functions over the invocation's result; the payload is outside input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "services/lambda/mappings/queues.hpp"
#include "services/lambda/mappings/lane.hpp"

namespace quoravin::services::lambda::mappings::response {

struct Verdict {
    enum class Kind { Success, Partial, Failed };
    Kind kind = Kind::Success;
    // Success: the returned "state" object, or {}.
    nlohmann::json state = nlohmann::json::object();
    // Partial: the first record to retry, within the records sent.
    std::size_t index = 0;
    // Failed: "Unhandled" after a function error, and the status of the attempt.
    std::optional<std::string> function_error;
    std::uint16_t status = 200;
};

Verdict verdict(const queues::Invoked& result, bool report_item_failures,
                const lane::Records& records);

}  // namespace quoravin::services::lambda::mappings::response
