// The checks that role creation, updates and boundaries share with other role and policy
// operations.
#include "services/iam/policies/role_extensions.hpp"

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/iam/policies/policies.hpp"

namespace quoravin::services::iam::role_extensions {

namespace {

bool control_character(char32_t c) { return c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r'; }

}  // namespace

void validate_description(const std::optional<std::string>& description) {
    if (!description) return;
    // Four bytes per character at most: a longer text needs no decoding to be refused.
    bool valid = description->size() <= 4 * max_description;
    if (valid) {
        const auto characters = models::utf8::decode_lossy(*description);
        valid = characters.size() <= max_description;
        for (const char32_t c : characters) {
            if (!valid) break;
            valid = c <= 0xFF && !control_character(c);
        }
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM description", 400);
}

void reject_service_policy(std::string_view policy_arn) {
    if (policies::service_role_policy(policy_arn)) {
        throw AwsError("PolicyNotAttachable",
                       "Service-linked role policies cannot be attached to principals", 400);
    }
}

std::size_t boundary_usage_count(const catalog::IamState& state, std::string_view policy_arn) {
    return policies::usage(state, policy_arn).boundaries;
}

}  // namespace quoravin::services::iam::role_extensions
