// Bucket policy documents (and the access point policies written like them): reading their
// statements, the checks a document passes before it is stored as the bucket setting "policy",
// and the test whether a document makes its resource public. Stateless functions over the
// document bytes; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::services::policy::bucket {

// "MalformedPolicy" "Invalid or unsupported bucket policy" (400).
models::error::AwsError malformed();

// The statements of a policy text: the elements of a non-empty "Statement" array, or the one
// "Statement" object. Throws `malformed()` for text that is not JSON or has no such member.
std::vector<nlohmann::json> statements(std::string_view text);

// Checks a document before it is stored: UTF-8, accepted by the policy engine as a resource
// policy, and every statement with no "NotResource", an Effect, a principal, an action and
// resources that each lie under one of `prefixes` (the prefix itself, or it followed by "/").
// Throws `malformed()`.
void validate_with_prefixes(std::string_view document, const std::vector<std::string>& prefixes);

// `validate_with_prefixes` with the one prefix of the bucket's ARN.
void validate(std::string_view document, std::string_view bucket);

// Whether a statement Allows anyone: a "*" principal (or any NotPrincipal) not narrowed by an
// exact source or principal ARN or account condition. False for a malformed document.
bool is_public(std::string_view document);

}  // namespace quoravin::services::policy::bucket
