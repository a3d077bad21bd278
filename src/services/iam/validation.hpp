// The checks IAM makes before it stores anything: entity names, tag lists, paths, managed-policy
// ARNs and policy documents (those from models/iam/policy_document), and the maker of IAM unique
// identifiers. They give IAM's own error codes; the policy engine's reading of a policy for a
// decision is separate. Stateless functions and plain values, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/iam/policy_document.hpp"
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

// The policy-document checks, kept with the other policy models (models/iam/policy_document).
using models::iam::max_policy_text;
using models::iam::policy_size;
using models::iam::PolicyDocument;
using models::iam::validate_alternative;
using models::iam::validate_principal;
using models::iam::validate_statement;

// `prefix` followed by the upper-cased random part of a fresh identifier from `ids`.
std::string entity_id(const ids::IdSource& ids, std::string_view prefix);

}  // namespace quoravin::services::iam::validation
