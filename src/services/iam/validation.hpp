// The checks IAM makes before it stores anything: entity names, tag lists, paths, managed-policy
// ARNs and policy documents, and the maker of IAM unique identifiers. They give IAM's own error
// codes; the policy engine's reading of a policy for a decision is separate. Stateless
// functions and plain values, safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/tag.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::iam::validation {

// 1 to `max_length` bytes of ASCII letters, digits and "_+=,.@-"; else "ValidationError" (400)
// "Invalid IAM entity name".
void validate_name(std::string_view name, std::size_t max_length);

// The tags of an IAM entity: at most 50, keys of 1 to 128 characters, values of at most 256.
inline constexpr models::aws::tags::Limits tag_limits{.measure =
                                                          models::aws::tags::Measure::characters};

// At most 50 tags, distinct keys (compared exactly) of 1 to 128 characters, values of at most 256
// characters, every character a letter, a digit, white space other than a control character or
// one of "+-./:=@_"; else "InvalidInput" (400) "Invalid IAM tags".
void validate_tags(const std::vector<models::tag::Tag>& tags);

// A path of 1 to 512 printable ASCII bytes other than the space, beginning and ending with "/".
class IamPath {
  public:
    // Throws "ValidationError" (400) "Invalid IAM path".
    explicit IamPath(std::string_view text);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// A managed-policy ARN: an IAM ARN of twelve digits or "aws" for its account and "policy/…" for
// its resource, kept as given.
class PolicyArn {
  public:
    // Throws "ValidationError" (400) "Invalid IAM policy ARN".
    explicit PolicyArn(std::string_view text);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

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

// `prefix` followed by the upper-cased random part of a fresh identifier from `ids`.
std::string entity_id(const ids::IdSource& ids, std::string_view prefix);

}  // namespace quoravin::services::iam::validation
