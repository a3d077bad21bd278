/*
 * Validates resource policies, tells whether one is public, and turns a stored one into the
 * denials that are checked when a secret is accessed. validate_policy is strict and throws on
 * anything outside a small subset, while is_public and SecretPolicy::read pass over statements
 * they cannot use. The strict side accepts only what the access check can decide by comparing
 * whole strings, so widening one calls for widening the other. Parsing and the splitting into
 * statements are shared by all three.
 */
#include "services/secretsmanager/policy.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "models/secretsmanager/arns.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::secretsmanager {

namespace {

namespace resource_policy = services::policy::resource_policy;
using nlohmann::json;

// The action texts a policy may name, matched whole. A pattern such as "secretsmanager:Get*" is
// refused, because SecretPolicy::check expands no patterns and would never match it.
constexpr std::array<std::string_view, 4> secret_reads{
    "*", "secretsmanager:*", "secretsmanager:GetSecretValue", "secretsmanager:BatchGetSecretValue"};

AwsError malformed() {
    return AwsError("MalformedPolicyDocumentException", "Invalid resource policy", 400);
}

AwsError unsupported(std::string message) {
    return AwsError("UnsupportedOperation", std::move(message), 400);
}


// The statement's texts under `member`: none when it is missing or neither a text nor a list of
// texts.
std::optional<std::vector<std::string>> member_texts(const json& statement, const char* member) {
    const auto found = statement.find(member);
    if (found == statement.end()) return std::nullopt;
    return strings(*found);
}

// The statements of a policy read as one statement or a list of them; a missing "Statement" is
// one null statement, which every reader here passes over or refuses.
std::vector<const json*> statements_of(const json& policy) {
    return resource_policy::statements(policy, resource_policy::Single::any);
}

std::optional<json> policy_json(std::string_view text) { return resource_policy::read(text); }

// The principal values of a statement: the "AWS" member of an object, else the member itself;
// none when it is missing.
const json* principal_value(const json& statement) {
    const auto found = statement.find("Principal");
    if (found == statement.end()) return nullptr;
    // A plain "Principal": "*" is returned as it stands, while {"AWS": "*"} gives the inner value;
    // an object without "AWS" gives null.
    if (!found->is_object()) return &*found;
    const auto aws = found->find("AWS");
    return aws == found->end() ? nullptr : &*aws;
}

// Throws at the first rule a statement breaks. The order matters to callers, since a broken shape
// is reported as malformed and a well-formed but unhandled feature as unsupported.
void check_statement(const json& statement, std::string_view account) {
    if (!statement.is_object()) throw malformed();
    const auto effect = statement.find("Effect");
    if (effect == statement.end() || (*effect != "Allow" && *effect != "Deny")) throw malformed();
    for (const char* refused : {"Condition", "NotPrincipal", "NotAction", "NotResource"}) {
        // Presence alone is enough to refuse, even with an empty value: ignoring one of these
        // members would change what the statement means.
        if (statement.contains(refused)) {
            throw unsupported("Policy conditions and exclusion operators are unsupported");
        }
    }
    const auto principal = statement.find("Principal");
    // An object must hold "AWS" and nothing else, so {"AWS": "*", "Service": "x"} is refused
    // instead of being read in part. An absent principal passes here and is refused as malformed
    // below.
    if (principal != statement.end() && principal->is_object() &&
        (principal->size() != 1 || !principal->contains("AWS"))) {
        throw unsupported("Only AWS account principals are supported");
    }
    const auto* principal_values = principal_value(statement);
    const auto principals = principal_values ? strings(*principal_values) : std::nullopt;
    if (!principals) throw malformed();
    // The start shared by this account's IAM ARNs; the root, role and user forms are made by
    // adding to it. A bare account number does not match and is refused.
    const std::string iam = models::iam::iam_arn(account, "");
    const auto accepted_principal = [&](const std::string& each) {
        return each == "*" || each == iam + "root" || each.starts_with(iam + "role/") ||
               each.starts_with(iam + "user/");
    };
    // The test for empty is needed because all_of is true of an empty list.
    if (principals->empty() ||
        !std::all_of(principals->begin(), principals->end(), accepted_principal)) {
        throw unsupported("Foreign policy principals are unsupported");
    }
    const auto actions = member_texts(statement, "Action");
    if (!actions) throw malformed();
    const auto accepted_action = [](const std::string& each) {
        return std::find(secret_reads.begin(), secret_reads.end(), each) != secret_reads.end();
    };
    if (actions->empty() || !std::all_of(actions->begin(), actions->end(), accepted_action)) {
        throw unsupported("Policy actions outside secret reads are unsupported");
    }
    const auto resources = member_texts(statement, "Resource");
    // A resource is "*" alone or a full secret ARN. Wildcards inside an ARN are refused because
    // the access check compares ARNs for equality.
    const auto accepted_resource = [](const std::string& each) {
        return each == "*" || (models::secretsmanager::secretsmanager_arn(each) &&
                               each.find_first_of("*?") == std::string::npos);
    };
    if (!resources || resources->empty() ||
        !std::all_of(resources->begin(), resources->end(), accepted_resource)) {
        throw malformed();
    }
}

}  // namespace

// All or nothing: one element that is no text makes the whole list unreadable, so ["a", 1] gives
// nullopt, not "a". An empty array gives an empty list, which callers must tell apart from
// nullopt.
std::optional<std::vector<std::string>> strings(const json& value) {
    if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

void validate_policy(std::string_view text, std::string_view account) {
    const auto policy = policy_json(text);
    if (!policy || !policy->is_object()) throw malformed();
    // Checked before the statements are split, so that an absent or empty "Statement" is refused
    // here as malformed.
    const auto listed = policy->find("Statement");
    if (listed == policy->end() || !(listed->is_object() || listed->is_array()) ||
        (listed->is_array() && listed->empty())) {
        throw malformed();
    }
    for (const auto* statement : statements_of(*policy)) check_statement(*statement, account);
}

// True when an Allow statement names "*" among its principals, alone or in a list. Text that does
// not parse gives false, as do statements of an unexpected shape; refusing those is left to
// validate_policy.
bool is_public(std::string_view text) {
    const auto policy = policy_json(text);
    if (!policy) return false;
    for (const auto* statement : statements_of(*policy)) {
        if (!statement->is_object()) continue;
        const auto effect = statement->find("Effect");
        if (effect == statement->end() || *effect != "Allow") continue;
        const auto* principal = principal_value(*statement);
        const auto principals = principal ? strings(*principal) : std::nullopt;
        if (principals &&
            std::find(principals->begin(), principals->end(), "*") != principals->end()) {
            return true;
        }
    }
    return false;
}

// Does the parsing once, so that check only has to compare strings. It does not throw on text that
// fails to parse but records that for check to report.
std::shared_ptr<const SecretPolicy> SecretPolicy::read(std::string text) {
    auto out = std::make_shared<SecretPolicy>();
    // Parsed before the text is moved, since the parser reads it through a view.
    const auto policy = policy_json(text);
    out->text_ = std::move(text);
    if (!policy) {
        out->corrupt_ = true;
        return out;
    }
    // An array is the list of statements; any other value, none included, is one statement.
    for (const auto* statement : statements_of(*policy)) {
        if (!statement->is_object()) continue;
        const auto effect = statement->find("Effect");
        // Only Deny statements are kept, so an Allow has no effect on check.
        if (effect == statement->end() || *effect != "Deny") continue;
        auto actions = member_texts(*statement, "Action");
        auto resources = member_texts(*statement, "Resource");
        if (!actions) continue;
        // A statement whose Resource does not read denies nothing, whatever its actions.
        out->denials_.push_back(
            {std::move(*actions), resources ? std::move(*resources) : std::vector<std::string>{}});
    }
    return out;
}

// Returns quietly unless a single denial matches both the action and the secret's ARN. A denial of
// "secretsmanager:GetSecretValue" on "*" stops that action for any ARN but not
// "secretsmanager:BatchGetSecretValue", which is a different text.
void SecretPolicy::check(std::string_view action, std::string_view arn) const {
    // An unreadable policy blocks the access as an internal error, because the denials it may have
    // held are unknown.
    if (corrupt_) throw AwsError::internal("Stored resource policy is corrupt");
    for (const auto& denial : denials_) {
        const bool acts =
            std::any_of(denial.actions.begin(), denial.actions.end(), [&](const auto& each) {
                return each == "secretsmanager:*" || each == "*" || each == action;
            });
        if (!acts) continue;
        // A denial with no resources matches no ARN, as any_of is false for an empty list.
        if (std::any_of(denial.resources.begin(), denial.resources.end(),
                        [&](const auto& each) { return each == "*" || each == arn; })) {
            throw AwsError("AccessDeniedException",
                           "Secret access is denied by its resource policy", 400);
        }
    }
}

}  // namespace quoravin::services::secretsmanager
