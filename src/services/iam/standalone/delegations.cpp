// Delegation requests: created against a configured policy template, read and listed by the
// identities of the account, and moved through their states; every successful move queues its
// state-change notification in the same transaction.
#include "services/iam/standalone/delegations.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "models/aws/arn.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::standalone {

namespace {

using directory::stored_members;
using models::aws::json_members::Members;
using nlohmann::json;

AwsError cannot_transition() {
    return AwsError("ConcurrentModification",
                    "Delegation request cannot transition from its current state", 409);
}

}  // namespace

void refuse_bad_identity(std::string_view arn) {
    if (!identity_arn(arn)) throw AwsError("InvalidInput", "Invalid identity ARN", 400);
}

void validate_request_id(std::string_view id) {
    const bool shaped =
        id.size() >= 16 && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
    if (!shaped) throw AwsError("InvalidInput", "Invalid DelegationRequestId", 400);
}

DelegationRequest new_request(NewDelegation delegation, std::string id, std::string account,
                              Instant now) {
    DelegationRequest request;
    request.id = std::move(id);
    request.input = std::move(delegation);
    request.state = "UNASSIGNED";
    request.requestor = std::move(account);
    request.created = now;
    request.updated = now;
    request.expires = now + std::chrono::seconds(unassigned_lifetime);
    return request;
}

void ensure_unique_workflow(const catalog::Records& settings, std::string_view workflow) {
    visit_prefix(settings, request_prefix, [&](const std::string&, const json& stored) {
        if (!stored.is_object()) return;
        const auto input = stored.find("input");
        if (input == stored.end() || !input->is_object()) return;
        const auto found = Members(*input, stored_members).text("workflow");
        if (found && *found == workflow) {
            throw AwsError("EntityAlreadyExists", "RequestorWorkflowId already exists", 409);
        }
    });
}

void check_visibility(const DelegationRequest& request, const std::optional<std::string>& caller,
                      std::string_view account) {
    if (request.input.owner_account && *request.input.owner_account != account) {
        throw AwsError("AccessDenied", "Delegation request belongs to another account", 403);
    }
    if (caller) {
        refuse_bad_identity(*caller);
        if (models::aws::arn_field(*caller, models::aws::ArnField::account) != account) {
            throw AwsError("AccessDenied", "Caller belongs to another account", 403);
        }
        return;
    }
    if (request.owner) {
        throw AwsError("AccessDenied", "A verified identity is required for owned requests", 403);
    }
}

void apply_transition(DelegationRequest& request, std::string_view action,
                      const std::optional<std::string>& notes,
                      const std::optional<std::string>& caller, std::string_view account,
                      Instant now) {
    if (!caller) throw AwsError("AccessDenied", "A verified caller identity is required", 403);
    refuse_bad_identity(*caller);
    const auto from = [&](std::initializer_list<std::string_view> states) {
        return std::find(states.begin(), states.end(), request.state) != states.end();
    };
    const bool owned_by_caller = request.owner && *request.owner == *caller;
    if (action == "AssociateDelegationRequest" && from({"UNASSIGNED"})) {
        request.owner = *caller;
        request.input.owner_account = std::string(account);
        request.state = "ASSIGNED";
    } else if (action == "UpdateDelegationRequest" && from({"ASSIGNED"}) && owned_by_caller) {
        request.notes = notes;
        request.state = "PENDING_APPROVAL";
    } else if (action == "AcceptDelegationRequest" && from({"ASSIGNED", "PENDING_APPROVAL"})) {
        request.approver = *caller;
        request.state = "ACCEPTED";
    } else if (action == "RejectDelegationRequest" &&
               from({"ASSIGNED", "PENDING_APPROVAL", "ACCEPTED"})) {
        request.rejection = notes;
        request.state = "REJECTED";
    } else if (action == "SendDelegationToken" && from({"ACCEPTED"}) &&
               (!request.input.only_owner || owned_by_caller)) {
        throw AwsError("ServiceFailure", "STS delegated token issuance is not available", 500);
    } else {
        throw cannot_transition();
    }
    request.updated = now;
    request.expires = now + std::chrono::seconds(action_lifetime);
}

json notification(const DelegationRequest& request) {
    return {{"OwnerAccountId",
             request.input.owner_account ? json(*request.input.owner_account) : json(nullptr)},
            {"RequestId", request.id},
            {"RequestorWorkflowId", request.input.workflow},
            {"State", request.state},
            {"Type", "StateChange"},
            {"UpdatedAt",
             models::date_time::rfc3339(request.updated, models::date_time::Zone::Numeric)}};
}

}  // namespace quoravin::services::iam::standalone
