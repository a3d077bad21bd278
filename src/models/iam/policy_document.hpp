// The checks IAM makes of a policy document before it stores one (and that other services make
// of the policies they keep in IAM's grammar): its size against a limit, its version, its
// statements, their effects, actions, principals and resources. Pure functions over the text,
// with IAM's own errors; the policy engine's reading of a policy for a decision is separate.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quoravin::models::iam {

// The number of Unicode characters of `text` that are not white space: the size of a policy
// document against its limits.
std::size_t policy_size(std::string_view text);

// The most characters, white space included, that any policy text may have.
inline constexpr std::size_t max_policy_text = 131072;

// The document checks; each throws "MalformedPolicyDocument" (400) "Invalid IAM policy
// document" for any fault, and "LimitExceeded" (409) "Policy document exceeds size limit" when
// the text has more than `max_policy_text` characters (checked before it is parsed) or more
// than `limit` characters that are not white space.
class PolicyDocument {
  public:
    static void validate(std::string_view text, std::size_t limit);
    // Inline, managed and session policies: no statement names a principal.
    static void validate_identity(std::string_view text, std::size_t limit);
    // Role trust policies: every statement names a principal and no resource.
    static void validate_trust(std::string_view text, std::size_t limit);

    PolicyDocument() = delete;
};

// The statement checks behind PolicyDocument::validate; each throws the malformed-document error.
void validate_statement(const nlohmann::json& statement);
void validate_principal(const nlohmann::json& principal);
void validate_alternative(const nlohmann::json& statement);

}  // namespace quoravin::models::iam
