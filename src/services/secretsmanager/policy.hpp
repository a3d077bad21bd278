// The resource policies of secrets: the local subset of the policy language that a secret may
// carry (`validate_policy`), the test for a policy that opens the secret to everyone
// (`is_public`), and SecretPolicy, a stored policy read once for the denial every read checks.
// Pure functions and immutable values, safe from any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::secretsmanager {

// Returns when `text` lies within the subset a secret's policy may use for account `account`:
// statements of Effect "Allow" or "Deny" naming the account's root, roles, users or "*",
// the secret reads ("*", "secretsmanager:*", "secretsmanager:GetSecretValue",
// "secretsmanager:BatchGetSecretValue") and "*" or secret ARNs without wildcards; no Condition,
// NotPrincipal, NotAction or NotResource. Throws AwsError (400), statements in order, the first
// fault: "MalformedPolicyDocumentException" "Invalid resource policy", "UnsupportedOperation"
// "Policy conditions and exclusion operators are unsupported", "Only AWS account principals are
// supported", "Foreign policy principals are unsupported", "Policy actions outside secret reads
// are unsupported". Reads with the system's JSON reader and its nesting bound.
void validate_policy(std::string_view text, std::string_view account);

// Whether a policy `validate_policy` accepted allows everyone: an Allow statement whose AWS
// principal (a text or a list of texts) is exactly "*". A text that does not read is not public.
bool is_public(std::string_view text);

// The texts of a policy member: one text gives one text; an array of texts gives them in order;
// anything else none.
std::optional<std::vector<std::string>> strings(const nlohmann::json& value);

// A secret's stored resource policy: its text and its Deny statements, read once when the
// policy is stored or loaded. Shared by the copies of a record.
class SecretPolicy {
  public:
    // Never throws: a text that does not read is kept, and every check of it fails.
    static std::shared_ptr<const SecretPolicy> read(std::string text);

    const std::string& text() const { return text_; }

    // The denial of `action` on the secret `arn`: only Deny statements whose actions name
    // "secretsmanager:*", "*" or `action` (exactly) and whose resources name "*" or `arn` count;
    // a statement whose Action or Resource is neither a text nor a list of texts is passed over.
    // Throws "AccessDeniedException" (400) "Secret access is denied by its resource policy", and
    // "InternalFailure" "Stored resource policy is corrupt" for a text that does not read.
    void check(std::string_view action, std::string_view arn) const;

  private:
    struct Denial {
        std::vector<std::string> actions;
        std::vector<std::string> resources;
    };
    std::string text_;
    bool corrupt_ = false;
    std::vector<Denial> denials_;
};

}  // namespace quoravin::services::secretsmanager
