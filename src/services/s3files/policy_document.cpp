/*
 * Has the policy engine validate the text with no length limit of its own, turning a refusal into
 * a 400 error, then wraps the unchanged text with its source name.
 */
#include "services/s3files/policy_document.hpp"

#include <limits>

#include "models/error.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::s3files {

policy::PolicyDocument policy_document(std::string text) {
    policy::resource_policy::validate(
        text, std::numeric_limits<std::size_t>::max(),
        AwsError("ValidationException", "Invalid filesystem policy", 400));
    return policy::PolicyDocument(policy_source, std::move(text));
}

}  // namespace quoravin::services::s3files
