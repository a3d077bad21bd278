// The values of a policy decision: the policies handed to it, the request, the statements that
// applied and the result. Plain values, copied freely; safe to read from any thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/authorization.hpp"
#include "services/policy/matching.hpp"

namespace quoravin::services::policy {

namespace document {
class CompiledPolicy;
}

using matching::Context;

// One policy handed to the evaluator.
struct PolicyDocument {
    PolicyDocument() = default;
    PolicyDocument(std::string source, std::string document)
        : source(std::move(source)), document(std::move(document)) {}

    // The same document read now and kept with the value, so that decisions skip reading it.
    // A malformed document still fails only the decisions that use it.
    static PolicyDocument compiled(std::string source, std::string document);

    std::string source;    // names the policy in every MatchedStatement
    std::string document;  // the policy text (JSON)
    // The reading of `document`; used only while it is the reading of the current text.
    std::shared_ptr<const document::CompiledPolicy> reading;
};

struct EvaluationRequest {
    std::string action;    // such as s3:GetObject
    std::string resource;  // an ARN or "*"
    std::vector<PolicyDocument> identity_policies;
    std::vector<PolicyDocument> resource_policies;
    std::vector<PolicyDocument> boundary_policies;  // at most one
    std::optional<std::string> principal;           // the caller's ARN
    Context context;
    // The account owning the resource, where the caller of the decision knows it: its root is
    // not bound by `resource_policies` on the calls its service lists as always the root's
    // (root_exemption.hpp). None: the resource policies bind every principal.
    std::optional<std::string> resource_account;
};

// What a resource-owning service adds to the authorization of a request on its resource.
using models::authorization::ResourceAuthorization;
// The resource's policies of `authorization`, as EvaluationRequest::resource_policies takes
// them.
std::vector<PolicyDocument> resource_policies(const ResourceAuthorization& authorization);

enum class Decision { Allowed, ExplicitDeny, ImplicitDeny };

// "allowed", "explicitDeny" or "implicitDeny".
std::string_view to_string(Decision decision);

// One statement that applied.
struct MatchedStatement {
    std::string source;
    std::string effect;  // "Allow" or "Deny"
    std::optional<std::string> sid;
    std::size_t index = 0;  // position in its policy, from 0

    bool operator==(const MatchedStatement&) const = default;
};

struct EvaluationResult {
    // Identity statements, then resource statements, then boundary statements.
    std::vector<MatchedStatement> matched_statements;
    // Context keys the conditions asked for and variables that did not resolve.
    std::set<std::string> missing_context_values;
    Decision decision = Decision::ImplicitDeny;
    // None without a boundary; else whether the boundary allows and does not deny.
    std::optional<bool> boundary_allows;
};

}  // namespace quoravin::services::policy
