// ResourcePolicy: the resource policy of Lambda functions, one set of statements per qualifier,
// and its test for AWS service principals. Part of the service (components.hpp); safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/lambda/components.hpp"
#include "services/lambda/state.hpp"

namespace quoravin::services::lambda {

class ResourcePolicy : engine::Component<LambdaState> {
  public:
    using Component::Component;

    // Returns the statement added under the reference's qualifier.
    nlohmann::json add_permission(const Region& region, const FunctionRef& reference,
                                  const models::lambda::Permission& permission);
    void remove_permission(const Region& region, const FunctionRef& reference,
                           const std::string& statement_id);
    // The policy document of the qualifier's statements; 404 when there are none.
    std::string document(const Region& region, const FunctionRef& reference) const;
    // As `document`, none when there are no statements (the function's not-found errors stay).
    std::optional<std::string> stored(const Region& region, const FunctionRef& reference) const;
    // Whether the policy lets the AWS service principal invoke the function from that source.
    bool allows_service(const Region& region, const FunctionRef& reference,
                        std::string_view service, std::string_view source_arn,
                        std::string_view source_account) const;
};

}  // namespace quoravin::services::lambda
