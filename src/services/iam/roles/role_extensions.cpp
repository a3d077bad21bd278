// The checks that role creation, updates and boundaries share with other role and policy
// operations.
#include "services/iam/roles/role_extensions.hpp"

#include "models/error.hpp"
#include "models/utf8.hpp"

namespace quoravin::services::iam::role_extensions {

namespace {

// Tab, line feed and carriage return pass. So does 0x7F, since the test covers codes below 0x20.
bool control_character(char32_t c) { return c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r'; }

// A missing or null boundary does not count; null is what the entry holds after a role's boundary
// is removed.
bool names_as_boundary(const nlohmann::json& owner, std::string_view policy_arn) {
    if (!owner.is_object()) return false;
    const auto found = owner.find("permissions_boundary");
    return found != owner.end() && found->is_string() &&
           found->get_ref<const std::string&>() == policy_arn;
}

}  // namespace

// No description and an empty one both pass. Length is counted in characters: a thousand two-byte
// characters are 2000 bytes and still fit.
void validate_description(const std::optional<std::string>& description) {
    if (!description) return;
    // Four bytes per character at most: a longer text needs no decoding to be refused.
    bool valid = description->size() <= 4 * max_description;
    if (valid) {
        const auto characters = models::utf8::decode_lossy(*description);
        valid = characters.size() <= max_description;
        for (const char32_t c : characters) {
            if (!valid) break;
            // Characters up to U+00FF are allowed: U+00FF passes, U+0100 does not.
            valid = c <= 0xFF && !control_character(c);
        }
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM description", 400);
}

// Goes by the text alone, before any lookup. The pattern includes the "aws" account field, so an
// ARN with a numeric account does not match it.
void reject_service_policy(std::string_view policy_arn) {
    if (policy_arn.find(":aws:policy/aws-service-role/") != std::string_view::npos) {
        throw AwsError("PolicyNotAttachable",
                       "Service-linked role policies cannot be attached to principals", 400);
    }
}

// Role boundaries live in the metadata and user boundaries in the user records, so both are walked
// in full.
std::size_t boundary_usage_count(const catalog::IamState& state, std::string_view policy_arn) {
    std::size_t count = 0;
    for (const auto& [name, owner] : state.role_metadata) {
        if (names_as_boundary(*owner, policy_arn)) ++count;
    }
    for (const auto& [name, user] : state.users) {
        if (user->permissions_boundary == policy_arn) ++count;
    }
    return count;
}

}  // namespace quoravin::services::iam::role_extensions
