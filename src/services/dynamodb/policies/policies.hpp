// StoredPolicy: a table's resource-based policy as the table keeps it: the text exactly as
// received, its revision id and the IAM policy reader's reading of it, which the decisions of
// IAM enforcement use. Immutable once made and shared; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::services::policy::document {
class CompiledPolicy;
}

namespace quoravin::services::dynamodb::policies {

// The ExpectedRevisionId that asks for no policy to be present.
inline constexpr std::string_view no_policy = "NO_POLICY";

struct StoredPolicy {
    std::string document;
    std::string revision;
    std::shared_ptr<const services::policy::document::CompiledPolicy> reading;
};

// The text read as a policy: "ValidationException" "Invalid policy document: the policy must
// be a JSON object" for anything but a JSON object, "Invalid policy document: " + the reader's
// reason for an object the policy grammar refuses.
std::shared_ptr<const services::policy::document::CompiledPolicy> read(std::string_view text);

// The revision id of a policy written at `millis`, given the one in force: a different text
// never gets the current id (it would let a writer holding the old id through), so a clash
// gives the current id + 1.
std::string revision(std::int64_t millis, const std::optional<std::string>& current);

}  // namespace quoravin::services::dynamodb::policies
