/*
 * Combines the identity, resource and boundary policy sets of a request into one decision. Each
 * set is evaluated separately against the same subject; then a deny in any of them wins, and
 * otherwise an allow must come from the identity or resource set and lie within the boundary,
 * unless a resource policy grants directly. The helpers prepare policy documents that carry their
 * parsed reading along.
 */
#include "services/policy/evaluator.hpp"

#include "services/policy/document.hpp"
#include "services/policy/root_exemption.hpp"

namespace quoravin::services::policy {

PolicyDocument PolicyDocument::compiled(std::string source, std::string document) {
    PolicyDocument result(std::move(source), std::move(document));
    // Compiles the stored text, since the parameter has been moved from. A malformed text does not
    // throw here but when its statements are used.
    result.reading = document::CompiledPolicy::compile(result.document);
    return result;
}

std::vector<PolicyDocument> resource_policies(const ResourceAuthorization& authorization) {
    std::vector<PolicyDocument> out;
    out.reserve(authorization.policies.size());
    for (const auto& policy : authorization.policies) {
        // The cast is unchecked: a reading that is present must be a CompiledPolicy. A null one
        // stays null.
        out.emplace_back(policy.source, policy.document).reading =
            std::static_pointer_cast<const document::CompiledPolicy>(policy.reading);
    }
    return out;
}

EvaluationResult PolicyEvaluator::evaluate(const EvaluationRequest& request) const {
    if (request.boundary_policies.size() > 1) {
        throw AwsError::client("InvalidInput", "Only one permissions boundary is supported");
    }
    const document::Subject subject(request);
    auto identity =
        document::evaluate(request.identity_policies, subject, document::Mode::Identity);
    // The account's root keeps the calls its service lets it make on its own resource's policy,
    // whatever that policy says: a policy denying everyone cannot lock the owner out for good.
    const bool root_exempt = !request.resource_policies.empty() && request.resource_account &&
                             request.principal &&
                             root_exemption::exempt(*request.principal, *request.resource_account,
                                                    request.action);
    // A named empty set lets the conditional below bind by reference instead of copying the
    // policies.
    static const std::vector<PolicyDocument> none;
    auto resource = document::evaluate(root_exempt ? none : request.resource_policies, subject,
                                       document::Mode::Resource);
    auto boundary =
        document::evaluate(request.boundary_policies, subject, document::Mode::Identity);

    const bool has_boundary = !request.boundary_policies.empty();
    // An empty boundary set allows nothing, so having no boundary must be told apart from having
    // one that does not allow.
    const bool within_boundary = !has_boundary || boundary.allowed;
    const bool allowed = (identity.allowed || resource.allowed) && within_boundary;
    const bool denied = identity.denied || resource.denied || boundary.denied;

    EvaluationResult result;
    if (denied) {
        result.decision = Decision::ExplicitDeny;
    } else if (allowed || resource.direct_grant) {
        // A resource policy naming the caller's own ARN stands outside the boundary.
        result.decision = Decision::Allowed;
    } else {
        result.decision = Decision::ImplicitDeny;
    }
    if (has_boundary) result.boundary_allows = boundary.allowed && !boundary.denied;

    result.matched_statements = std::move(identity.matched);
    for (auto* part : {&resource.matched, &boundary.matched}) {
        result.matched_statements.insert(result.matched_statements.end(),
                                         std::make_move_iterator(part->begin()),
                                         std::make_move_iterator(part->end()));
    }
    // Merging keeps one entry for a key that several sets miss.
    result.missing_context_values = std::move(identity.missing);
    result.missing_context_values.merge(resource.missing);
    result.missing_context_values.merge(boundary.missing);
    return result;
}

}  // namespace quoravin::services::policy
