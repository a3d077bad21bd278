// AssumeRole: checks the request, decides whether the verified caller may take the role (its
// trust policy, then the caller's own policies), draws the temporary credentials and stores the
// sealed session in one IAM transaction.
#include "services/iam/sessions/assume_role.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "models/json/reader.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/roles/trust_bindings.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "services/iam/validation.hpp"
#include "services/policy/document.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::sessions {

namespace {

using nlohmann::json;

// Given both when no usable trust statement is left and when the evaluation does not admit the
// caller, so the two cases look alike from outside.
AwsError trust_refusal() {
    return AwsError("AccessDenied", "The role trust policy does not allow this caller", 403);
}

// For an explicit deny or a boundary that does not allow the action; a missing allow in the
// caller's own policies has its own message.
AwsError caller_refusal() {
    return AwsError("AccessDenied", "Caller is not allowed to assume this role", 403);
}

// Covers both limits: too many policy ARNs and too many bytes in total.
AwsError policy_limit() {
    return AwsError("ValidationError", "Session policies exceed the STS limit", 400);
}

// Compares ASCII ranges directly, so the result does not depend on the locale and bytes above 127
// are refused.
bool external_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_+=,.@:/-").find(c) != std::string_view::npos;
}

// The values a statement's principal names: its "AWS" member (or the principal itself), as a
// list.
std::vector<std::string> named_principals(const json& statement) {
    std::vector<std::string> out;
    if (!statement.is_object()) return out;
    auto principal = statement.find("Principal");
    if (principal == statement.end()) return out;
    const json* names = &*principal;
    if (principal->is_object()) {
        auto aws = principal->find("AWS");
        if (aws != principal->end()) names = &*aws;
    }
    // An object without "AWS" is neither string nor array and gives an empty list. Array elements
    // that are not strings are skipped.
    if (names->is_string()) out.push_back(names->get<std::string>());
    if (names->is_array()) {
        for (const auto& name : *names) {
            if (name.is_string()) out.push_back(name.get<std::string>());
        }
    }
    return out;
}

}  // namespace

// The length is counted in bytes, from 2 to 1224 inclusive; an empty identifier is refused, not
// treated as absent.
void validate_external_id(std::string_view external_id) {
    const bool fits = external_id.size() >= 2 && external_id.size() <= 1224;
    if (!fits || !std::all_of(external_id.begin(), external_id.end(), external_id_byte)) {
        throw AwsError("ValidationError", "Invalid ExternalId", 400);
    }
}

// Chaining adds a limit and does not replace the role's: a chained caller gets at most the smaller
// of the role maximum and chained_max_duration.
void validate_duration(std::int64_t duration, std::int64_t role_maximum, bool chaining) {
    if (duration < min_duration || duration > role_maximum ||
        (chaining && duration > chained_max_duration)) {
        throw AwsError("ValidationError", "Invalid role session duration", 400);
    }
}

// Reduces the trust policy to the statements that can concern an AWS caller and always returns
// "Statement" as an array. A statement for {"Service": "s"} alone is dropped; {"AWS": "a",
// "Service": "s"} becomes {"AWS": "a"}. One whose principal is a plain string, or that has no
// Principal, stays.
std::optional<std::string> normalised_trust(std::string_view trust) {
    auto read = models::json::parse_if(trust);
    // Text that is not JSON is an error of its own, while JSON that is not an object returns
    // nothing, which assume_role answers with the trust refusal.
    if (!read) throw AwsError("ValidationError", "Invalid trust policy", 400);
    json document = std::move(*read);
    if (!document.is_object()) return std::nullopt;
    json statements = json::array();
    auto found = document.find("Statement");
    if (found != document.end()) {
        if (found->is_array()) {
            statements = *found;
        } else {
            statements.push_back(*found);
        }
    }
    json kept = json::array();
    for (auto& statement : statements) {
        if (!statement.is_object()) continue;
        auto principal = statement.find("Principal");
        if (principal != statement.end() && principal->is_object()) {
            auto aws = principal->find("AWS");
            if (aws == principal->end()) continue;
            *principal = json{{"AWS", *aws}};
        }
        // Trust statements normally name no resource; "*" makes each one apply to the role ARN
        // that the request carries as its resource.
        statement["Resource"] = "*";
        kept.push_back(std::move(statement));
    }
    // Returning nothing instead of an empty list lets the caller refuse without an evaluation.
    if (kept.empty()) return std::nullopt;
    document["Statement"] = std::move(kept);
    return document.dump();
}

// Takes the output of normalised_trust, since at("Statement") throws when the member is missing.
// Names are compared as exact strings: removing "a" from ["a", "b"] leaves ["b"], and a statement
// that names only "a" disappears. Statements with "*" or another ARN stay and can still admit the
// caller.
std::optional<std::string> without_principal(const std::string& normalised, std::string_view arn) {
    json document = models::json::parse(normalised);
    json kept = json::array();
    for (auto& statement : document.at("Statement")) {
        json* aws = nullptr;
        if (auto principal = statement.find("Principal");
            principal != statement.end() && principal->is_object()) {
            if (auto found = principal->find("AWS"); found != principal->end()) aws = &*found;
        }
        if (aws != nullptr) {
            if (aws->is_string() && aws->get_ref<const std::string&>() == arn) continue;
            if (aws->is_array()) {
                json names = json::array();
                for (auto& name : *aws) {
                    if (!(name.is_string() && name.get_ref<const std::string&>() == arn)) {
                        names.push_back(std::move(name));
                    }
                }
                // A statement left without names is dropped whole, so no empty principal list
                // reaches the evaluator.
                if (names.empty()) continue;
                *aws = std::move(names);
            }
        }
        kept.push_back(std::move(statement));
    }
    if (kept.empty()) return std::nullopt;
    document["Statement"] = std::move(kept);
    return document.dump();
}

// The text must be the same one that was evaluated as "trust", because each matched index is a
// position in its Statement array. Names are compared exactly, so "*" or the account root does not
// count as naming a user.
bool trust_names_caller(const std::string& normalised,
                        const std::vector<services::policy::MatchedStatement>& matched,
                        const std::vector<std::string>& caller_arns) {
    const json document = models::json::parse(normalised);
    const auto& statements = document.at("Statement");
    for (const auto& statement : matched) {
        // Matches from other policies carry positions in their own documents and would point at
        // the wrong statement here.
        if (statement.source != "trust" || statement.effect != "Allow") continue;
        if (statement.index >= statements.size()) continue;
        for (const auto& name : named_principals(statements[statement.index])) {
            if (std::find(caller_arns.begin(), caller_arns.end(), name) != caller_arns.end()) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace quoravin::services::iam::sessions

namespace quoravin::services::iam::directory {

// The session is stored only by the last step, so a refusal in any check before it stores none.
// The order also decides which error a caller sees: trust is settled before the caller's own
// permission, and both before the session policies.
sessions::RoleSession Sessions::assume_role(const authentication::VerifiedIdentity& caller,
                                       std::string_view role_arn, std::string_view session_name,
                                       std::int64_t duration,
                                       const std::optional<std::string>& external_id,
                                       const std::optional<std::string>& policy,
                                       const std::vector<std::string>& policy_arns) {
    using services::policy::Decision;
    using services::policy::EvaluationRequest;
    using services::policy::PolicyDocument;
    // Session name and role.
    validation::validate_name(session_name, 64);
    // validate_name is given only the upper limit of 64, so the minimum of two is checked
    // separately.
    if (session_name.size() < 2) {
        throw AwsError("ValidationError", "RoleSessionName must have at least two characters",
                       400);
    }
    const auto name = sessions::role_name(role_arn);
    validation::validate_name(name, 64);
    // The role is copied out of the catalog, so the checks below work on one reading of its ARN,
    // maximum and trust policy even if the role changes meanwhile.
    const auto role = state_.catalog().read(
        [&](const catalog::IamState& state) { return catalog::role(state, name); });
    // The lookup uses only the name. An ARN with another account or path but the same name finds
    // this role too, and the comparison of the full ARN turns it away.
    if (role.arn != role_arn) {
        throw AwsError("AccessDenied", "Role ARN does not exist in this account", 403);
    }

    // Role chaining and duration; the external identifier. A chained caller's session is opened
    // once here and serves every later step.
    const auto own_session = session(caller.access_key_id);
    // A caller whose access key belongs to a session is chaining roles and gets the shorter limit.
    sessions::validate_duration(duration, role.max_session_duration, own_session.has_value());
    if (external_id) sessions::validate_external_id(*external_id);

    // Trust decision.
    const auto principal_arn = own_session ? own_session->role_arn : caller.arn;
    EvaluationRequest request;
    request.action = "sts:AssumeRole";
    request.resource = std::string(role_arn);
    request.principal = caller.arn;
    // For a chained caller this is the ARN of its role, while request.principal stays the ARN of
    // the session. Trust conditions on aws:PrincipalArn therefore compare with the role.
    request.context["aws:PrincipalArn"] = {principal_arn};
    request.context["aws:PrincipalAccount"] = {state_.account()};
    request.context["aws:username"] = {caller.user_name};
    request.context["aws:userid"] = {own_session ? own_session->user_id
                                                 : identity_user_id(caller)};
    // The call takes no proof of a second factor, so a trust condition that asks for "true" does
    // not match.
    request.context["aws:MultiFactorAuthPresent"] = {"false"};
    request.context["sts:RoleSessionName"] = {std::string(session_name)};
    request.context["aws:CurrentTime"] = {
        models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Numeric)};
    // The key is left out when no identifier was given, so a trust policy that requires one with
    // StringEquals does not match.
    if (external_id) request.context["sts:ExternalId"] = {*external_id};

    auto trust = sessions::normalised_trust(role.assume_role_policy);
    // A user named by ARN is the user that held the ARN when the trust was stored; to a later
    // user of the same name that principal names nobody.
    if (trust && !own_session && !caller.user_name.empty()) {
        // The id tells two users with the same name apart: if a user is deleted and created again,
        // the ARN is equal but the id is new. A user no longer in the catalog counts as not bound.
        const bool bound = state_.catalog().read([&](const catalog::IamState& state) {
            const auto* user = state.users.find(caller.user_name);
            return user != nullptr && roles::trust_binds(state, name, caller.arn, user->id);
        });
        if (!bound) trust = sessions::without_principal(*trust, caller.arn);
    }
    // Reached when the policy had no usable statement or when removing the caller's ARN took the
    // last one.
    if (!trust) throw sessions::trust_refusal();
    // The label "trust" is the source that the checks below, and trust_names_caller, look for in
    // the matched statements.
    request.resource_policies.push_back(PolicyDocument::compiled("trust", *trust));
    const services::policy::PolicyEvaluator evaluator;
    // A trust statement naming only the account allows nothing on its own in the evaluator's
    // reading, yet it admits the caller here: its allow hands the rest to the caller's policies.
    const auto trusted = evaluator.evaluate(request);
    const bool trust_allows = std::any_of(
        trusted.matched_statements.begin(), trusted.matched_statements.end(),
        [](const auto& matched) { return matched.source == "trust" && matched.effect == "Allow"; });
    // A deny that matches wins even when another trust statement allows the caller.
    if (trusted.decision == Decision::ExplicitDeny || !trust_allows) {
        throw sessions::trust_refusal();
    }

    // Caller permission: the root passes on the trust policy alone.
    if (caller.arn != models::iam::root_arn(state_.account())) {
        // Collected for principal_arn, so a chained caller brings the policies of its role; none
        // are looked up under the session's ARN.
        auto own = state_.catalog().read([&](const catalog::IamState& state) {
            return evaluation::principal::collect(state, principal_arn);
        });
        request.identity_policies = std::move(own.identity);
        request.boundary_policies = std::move(own.boundary);
        // With the trust policy still in the request, this pass looks only for a deny or a failing
        // boundary. A missing allow is not refused yet, because the trust may make it unnecessary.
        const auto with_trust = evaluate_opened(own_session, request);
        // boundary_allows may be empty. Comparing with an optional that holds false refuses only a
        // definite no; a plain negation would also refuse the empty value.
        if (with_trust.decision == Decision::ExplicitDeny ||
            with_trust.boundary_allows == std::optional<bool>(false)) {
            throw sessions::caller_refusal();
        }
        // Only a statement naming the caller itself (user, session, or the chaining role)
        // spares the caller's own allow; "*" and the account root do not.
        const std::vector<std::string> caller_arns{caller.arn, principal_arn};
        if (!sessions::trust_names_caller(*trust, trusted.matched_statements, caller_arns)) {
            // Without the trust policy the decision rests on the caller's side alone. If the trust
            // names only the account root, a user needs an own allow for sts:AssumeRole; if it
            // names the user's ARN, this block is skipped.
            request.resource_policies.clear();
            if (evaluate_opened(own_session, request).decision != Decision::Allowed) {
                throw AwsError("AccessDenied", "Caller identity policy does not allow AssumeRole",
                               403);
            }
        }
    }

    // Session policies.
    std::vector<std::string> policies;
    // The inline text and the ARN strings share one limit: a policy of 2000 bytes and two ARNs of
    // 40 bytes count as 2080. The documents behind the ARNs are not counted.
    std::size_t policy_bytes = 0;
    if (policy) {
        validation::PolicyDocument::validate_identity(*policy, sessions::session_policy_limit);
        policies.push_back(*policy);
        policy_bytes += policy->size();
    }
    if (policy_arns.size() > sessions::max_policy_arns) throw sessions::policy_limit();
    for (const auto& arn : policy_arns) policy_bytes += arn.size();
    if (policy_bytes > sessions::session_policy_limit) throw sessions::policy_limit();
    for (const auto& arn : policy_arns) {
        // An ARN that gives no resource, or one of another kind such as "role/x", is refused
        // before the lookup.
        const auto resource = models::iam::iam_resource(arn, state_.account());
        if (!resource || !resource->starts_with("policy/")) {
            throw AwsError("ValidationError",
                           "Session managed policies must belong to this account", 400);
        }
        // The session receives the document text as it is now, not a reference, so a later change
        // of the managed policy does not alter the list stored with this session.
        policies.push_back(state_.catalog().read([&](const catalog::IamState& state) {
            const auto* found = state.policies.find(arn);
            if (found == nullptr) throw no_such("policy", arn);
            return found->document;
        }));
    }
    {
        std::vector<PolicyDocument> documents;
        // The labels follow the order of the list: with an inline policy that one is "session/0"
        // and the first managed policy "session/1".
        for (std::size_t i = 0; i < policies.size(); ++i) {
            documents.emplace_back("session/" + std::to_string(i), policies[i]);
        }
        // The result is not kept and the documents end with this block, so nothing built here goes
        // into the session.
        services::policy::document::context_keys(documents);
    }

    // Credentials; record, seal and store.
    auto issued = sessions::drawn_session(*state_.secrets(), *state_.clock(), state_.account(),
                                          role, session_name, duration);
    // Must come before the store call, or the sealed record would lack the policies that restrict
    // the session.
    issued.policies = std::move(policies);
    // The role was read earlier in a separate step, so it may be gone by now; the last refusal is
    // for that case. If storing throws, the drawn credentials are not returned.
    sessions::store_issued(state_.catalog(), *state_.clock(), *state_.protector(), issued, name,
                           {"Session encoding failed",
                            {"Role session limit exceeded", "Session key collision"},
                            AwsError("AccessDenied", "Role was deleted", 403)});
    return issued;
}

}  // namespace quoravin::services::iam::directory
