// The operation chain of S3 Control: the families of operations in their fixed order, each
// serving the names of its own table. The first family that serves a name answers it, and its
// answer is final (a "NotImplemented" of its own included, message kept); a name no family
// serves gets the regional family's "NotImplemented".
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/caller.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3control {

struct Link {
    // Whether the family serves the operation (the input counts only for the Outposts access
    // points, which serve "CreateAccessPoint" on an Outposts bucket ARN).
    std::function<bool(const std::string& operation, const nlohmann::json& input)> serves;
    // The family's answer: the output object, or it throws its AwsError.
    std::function<nlohmann::json(const std::string& operation, const nlohmann::json& input,
                                 const std::string& region,
                                 const std::optional<models::caller::Caller>& caller)>
        answer;
};

// "NotImplemented" (501) "A configured reachable local regional provider is required".
AwsError unserved_operation();

// The answer of the first link that serves `operation`; `unserved_operation()` when none does.
nlohmann::json run_chain(const std::vector<Link>& links, const std::string& operation,
                         const nlohmann::json& input, const std::string& region,
                         const std::optional<models::caller::Caller>& caller);

}  // namespace quoravin::services::s3control
