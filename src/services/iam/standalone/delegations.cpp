// Delegation requests: created against a configured policy template, read and listed by the
// identities of the account, and moved through their states; every successful move queues its
// state-change notification in the same transaction.
#include "services/iam/standalone/delegations.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "models/aws/arn.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/standalone/component.hpp"

namespace quoravin::services::iam::standalone {

namespace {

using directory::stored_members;
using models::aws::json_members::Members;
using nlohmann::json;

AwsError no_request() { return AwsError("NoSuchEntity", "Delegation request does not exist", 404); }

AwsError cannot_transition() {
    return AwsError("ConcurrentModification",
                    "Delegation request cannot transition from its current state", 409);
}

void refuse_bad_identity(const std::string& arn) {
    if (!identity_arn(arn)) throw AwsError("InvalidInput", "Invalid identity ARN", 400);
}

// The record as a reader sees it at `now`: "EXPIRED" once its expiry has come.
DelegationRequest as_seen(DelegationRequest request, Instant now) {
    if (now >= request.expires) request.state = "EXPIRED";
    return request;
}

std::string request_key(std::string_view id) {
    return std::string(request_prefix) + std::string(id);
}

}  // namespace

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

namespace quoravin::services::iam::directory {

using namespace standalone;
using nlohmann::json;

DelegationRequest Standalone::create_delegation(NewDelegation delegation) {
    validate_delegation(delegation, state_.account());
    auto request = new_request(std::move(delegation), state_.ids()->uuid(), state_.account(),
                               state_.clock()->now());
    return state_.catalog().transact([&](catalog::IamState& state) {
        ensure_unique_workflow(state.account_settings, request.input.workflow);
        const auto* policy = state.account_settings.find(std::string(template_prefix) +
                                                         request.input.permissions.template_arn);
        if (policy == nullptr || !policy->is_string()) {
            throw AwsError("InvalidInput", "Policy template is not registered in the local catalog",
                           400);
        }
        if (!request.input.permissions.parameters.empty()) {
            throw AwsError("InvalidInput", "Parameterized delegation templates are not available",
                           400);
        }
        auto stored = request;
        stored.policy = policy->get<std::string>();
        state.account_settings.put(request_key(stored.id), to_json(stored));
        return stored;
    });
}

DelegationRequest Standalone::delegation(std::string_view id,
                                         const std::optional<std::string>& caller) const {
    validate_request_id(id);
    auto request = state_.catalog().read([&](const catalog::IamState& state) {
        const auto* stored = state.account_settings.find(request_key(id));
        if (stored == nullptr) throw no_request();
        return decode<DelegationRequest>(*stored);
    });
    check_visibility(request, caller, state_.account());
    return as_seen(std::move(request), state_.clock()->now());
}

std::vector<DelegationRequest> Standalone::delegations(
    const std::optional<std::string>& owner, const std::optional<std::string>& caller) const {
    if (owner) refuse_bad_identity(*owner);
    auto requests = state_.catalog().read([&](const catalog::IamState& state) {
        std::vector<DelegationRequest> out;
        visit_prefix(state.account_settings, request_prefix,
                     [&](const std::string&, const json& stored) {
                         out.push_back(decode<DelegationRequest>(stored));
                     });
        return out;
    });
    std::erase_if(requests, [&](const DelegationRequest& request) {
        if (!request.owner || (owner && *request.owner != *owner)) return true;
        try {
            check_visibility(request, caller, state_.account());
        } catch (const AwsError&) {
            return true;
        }
        return false;
    });
    for (auto& request : requests) request = as_seen(std::move(request), state_.clock()->now());
    return requests;
}

void Standalone::transition_delegation(std::string_view id, std::string_view action,
                                       const std::optional<std::string>& notes,
                                       const std::optional<std::string>& caller) {
    validate_request_id(id);
    if (notes) validate_text(*notes, 0, 500);
    const auto now = state_.clock()->now();
    state_.catalog().transact([&](catalog::IamState& state) {
        const auto key = request_key(id);
        const auto* stored = state.account_settings.find(key);
        if (stored == nullptr) throw no_request();
        auto request = decode<DelegationRequest>(*stored);
        check_visibility(request, caller, state_.account());
        if (now >= request.expires) request.state = "EXPIRED";
        apply_transition(request, action, notes, caller, state_.account(), now);
        state.account_settings.put(
            std::string(notification_prefix) + state_.ids()->uuid(),
            json{{"message", notification(request)}, {"topic", request.input.notification}});
        state.account_settings.put(key, to_json(request));
    });
}

}  // namespace quoravin::services::iam::directory
