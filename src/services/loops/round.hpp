// One round of a background loop, guarded: a failure is logged with the loop's own warning and
// never ends the loop. An AwsError is a failure the work reports; any other exception means the
// work was lost part-way (a fault), which some loops report with a text of their own. Stateless.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quoravin::services::loops {

struct RoundWarnings {
    // Logged at warning level when the work throws an AwsError.
    std::string failed;
    // Whether that warning carries the field code with the error's code.
    bool with_code = true;
    // Logged, without fields, when the work throws anything else; when absent the loss is
    // reported like an AwsError with the code "InternalFailure".
    std::optional<std::string> lost;
};

// Runs the work; true when it completed, false when it failed and was logged.
bool run_round(const RoundWarnings& warnings, const std::function<void()>& work);

}  // namespace quoravin::services::loops
