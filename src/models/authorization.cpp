/*
 * Reduces the verdicts on a request's targets to one decision and writes the audit JSON. The
 * decision is worked out from the targets and the candidate at each call, not stored, so `record`
 * reflects whatever `with` appended before it.
 */
#include "models/authorization.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quoravin::models::authorization {

AwsError not_authorized() {
    return AwsError("AccessDenied", "Caller is not authorized to perform this operation", 403);
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Allowed: return "Allowed";
        case Verdict::ImplicitDeny: return "ImplicitDeny";
        case Verdict::ExplicitDeny: return "ExplicitDeny";
        case Verdict::Unmapped: return "Unmapped";
    }
    // Reached only by a value outside the enumerators.
    return "Unmapped";
}

void to_json(nlohmann::json& j, Verdict verdict) { j = verdict_name(verdict); }

void to_json(nlohmann::json& j, const TargetDecision& target) {
    j = nlohmann::json{{"action", target.action},
                       {"decision", verdict_name(target.decision)},
                       {"resource", target.resource}};
}

// Consumes the outcome, so it must be called on an rvalue. The candidate is kept: an outcome that
// has one stays Unmapped whatever is appended.
AuthorizationOutcome AuthorizationOutcome::with(std::vector<TargetDecision> decisions) && {
    for (auto& decision : decisions) targets.push_back(std::move(decision));
    return std::move(*this);
}

Verdict AuthorizationOutcome::decision() const {
    if (candidate_action) return Verdict::Unmapped;
    auto any = [this](Verdict wanted) {
        return std::any_of(targets.begin(), targets.end(),
                           [wanted](const TargetDecision& t) { return t.decision == wanted; });
    };
    if (any(Verdict::ExplicitDeny)) return Verdict::ExplicitDeny;
    // One unmapped target is enough to deny: {Allowed, Unmapped} gives ImplicitDeny. Unmapped
    // itself is returned just for a candidate.
    if (any(Verdict::ImplicitDeny) || any(Verdict::Unmapped)) return Verdict::ImplicitDeny;
    return Verdict::Allowed;
}

nlohmann::json AuthorizationOutcome::record(bool enforced) const {
    nlohmann::json record = nlohmann::json::object();
    // These two members exist only with a candidate, so readers of the record must not expect
    // them.
    if (candidate_action) {
        record["candidateAction"] = *candidate_action;
        record["verified"] = false;
    }
    record["decision"] = verdict_name(decision());
    record["enforced"] = enforced;
    record["targets"] = nlohmann::json::array();
    for (const auto& target : targets) record["targets"].push_back(target);
    return record;
}

}  // namespace quoravin::models::authorization
