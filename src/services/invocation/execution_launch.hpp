// ExecutionLaunch: how other services start an execution of a Step Functions state machine.
// Implemented by Step Functions and handed over at assembly; `UnavailableLaunch` stands in until
// then. Shared between threads by the services that hold it.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::invocation {

class ExecutionLaunch {
  public:
    virtual ~ExecutionLaunch() = default;
    // Starts an execution of the state machine of `region` named by ARN with `input` and a
    // generated name; returns once it has started. Throws StartExecution's AwsError.
    virtual void start(std::string_view region, std::string_view state_machine_arn,
                       const nlohmann::json& input) const = 0;
};

// The launch of an installation without Step Functions: every start fails as a send does, and
// is retried like one.
class UnavailableLaunch final : public ExecutionLaunch {
  public:
    void start(std::string_view, std::string_view, const nlohmann::json&) const override {
        throw AwsError("InternalFailure", "Step Functions target adapter is unavailable", 500);
    }
};

}  // namespace quoravin::services::invocation
