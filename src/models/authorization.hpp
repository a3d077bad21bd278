// The authorization record of one request: which IAM actions on which resources were checked,
// what each check gave, and, for a request that maps to no targets, the action it would need.
// Plain values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "models/error.hpp"

namespace quoravin::models::authorization {

enum class Verdict { Allowed = 0, ImplicitDeny = 1, ExplicitDeny = 2, Unmapped = 3 };

// The request context of an authorization: condition key to values, ordered by key in byte
// order. Keys keep the caller's spelling; the policy engine's lookups ignore ASCII case.
using ConditionContext = std::map<std::string, std::vector<std::string>>;

const char* verdict_name(Verdict verdict);
void to_json(nlohmann::json& j, Verdict verdict);

struct TargetDecision {
    std::string action;    // an IAM action such as s3:GetObject
    std::string resource;  // the resource ARN
    Verdict decision = Verdict::ImplicitDeny;

    bool operator==(const TargetDecision&) const = default;
};

void to_json(nlohmann::json& j, const TargetDecision& target);

struct AuthorizationOutcome {
    std::vector<TargetDecision> targets;  // in the order checked
    // The action of a request that cannot be mapped to targets; such an outcome has no targets.
    std::optional<std::string> candidate_action;

    // The outcome's targets followed by `decisions`.
    AuthorizationOutcome with(std::vector<TargetDecision> decisions) &&;
    // Unmapped with a candidate; else ExplicitDeny over ImplicitDeny (or Unmapped) over Allowed.
    Verdict decision() const;
    // The JSON object written under "authorization" in the request's audit record.
    nlohmann::json record(bool enforced) const;
};

// The refusal of a request that no decision allows, or that the built-in tables do not cover:
// "AccessDenied" (403) "Caller is not authorized to perform this operation".
AwsError not_authorized();

// The request context of a decision: key to values, ordered by key in byte order.
using Context = std::map<std::string, std::vector<std::string>>;

// One policy a resource carries: the name its matched statements cite, and its JSON text.
struct ResourcePolicy {
    std::string source;
    std::string document;
    // The policy engine's reading of `document` (a services::policy CompiledPolicy, opaque
    // here), when its owner keeps one; the engine ignores it unless it reads this very text.
    std::shared_ptr<const void> reading = nullptr;
};

// What a resource-owning service adds to the decision on one target of a request: the
// resource's own policies and extra context keys.
struct ResourceAuthorization {
    std::vector<ResourcePolicy> policies;
    Context context;  // merged into the decision's context
};

}  // namespace quoravin::models::authorization
