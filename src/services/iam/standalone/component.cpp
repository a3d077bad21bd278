// The standalone-account area's operations: delegation requests and their notifications, outbound
// federation and the account properties, each one catalog read or transaction.
#include "services/iam/standalone/component.hpp"

#include "models/aws/arn.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/standalone/account.hpp"
#include "services/iam/standalone/delegations.hpp"

namespace quoravin::services::iam::directory {

using namespace standalone;
using nlohmann::json;

namespace {

AwsError no_request() { return AwsError("NoSuchEntity", "Delegation request does not exist", 404); }

// The record as a reader sees it at `now`: "EXPIRED" once its expiry has come.
DelegationRequest as_seen(DelegationRequest request, Instant now) {
    if (now >= request.expires) request.state = "EXPIRED";
    return request;
}

std::string request_key(std::string_view id) {
    return std::string(request_prefix) + std::string(id);
}

}  // namespace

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

std::string Standalone::enable_outbound_federation() {
    const auto issuer = "https://" + state_.ids()->uuid() + "." + outbound_issuer_domain_;
    state_.catalog().transact([&](catalog::IamState& state) {
        if (federation_enabled(state)) {
            throw AwsError("FeatureEnabled", "Outbound federation is already enabled", 409);
        }
        state.account_settings.put(std::string(federation_key),
                                   json{{"enabled", true}, {"issuer", issuer}});
    });
    return issuer;
}

Standalone& Standalone::with_outbound_issuer_domain(std::string domain) {
    outbound_issuer_domain_ = std::move(domain);
    return *this;
}

void Standalone::install_delegation_templates(const std::map<std::string, std::string>& templates) {
    state_.catalog().transact([&](catalog::IamState& state) {
        std::vector<std::string> stale;
        visit_prefix(state.account_settings, template_prefix,
                     [&](const std::string& key, const json& stored) {
                         const auto wanted = templates.find(key.substr(template_prefix.size()));
                         if (wanted == templates.end() || stored != json(wanted->second)) {
                             stale.push_back(key);
                         }
                     });
        for (const auto& key : stale) state.account_settings.erase(key);
        for (const auto& [arn, document] : templates) {
            const auto key = std::string(template_prefix) + arn;
            if (!state.account_settings.contains(key)) state.account_settings.put(key, document);
        }
    });
}

std::size_t Standalone::flush_delegation_notifications(const DelegationPublisher& publisher) {
    const auto pending = state_.catalog().read([](const catalog::IamState& state) {
        std::vector<std::pair<std::string, json>> out;
        visit_prefix(
            state.account_settings, notification_prefix,
            [&](const std::string& key, const json& value) { out.emplace_back(key, value); });
        return out;
    });
    std::vector<std::string> published;
    std::optional<AwsError> first_failure;
    for (const auto& [key, value] : pending) {
        try {
            const auto topic = value.is_object() ? value.find("topic") : value.end();
            if (!value.is_object() || topic == value.end() || !topic->is_string()) {
                throw AwsError("ServiceFailure", "Invalid notification", 500);
            }
            const auto& arn = topic->get_ref<const std::string&>();
            const auto field = models::aws::arn_field(arn, models::aws::ArnField::region);
            if (!field) throw AwsError("InvalidInput", "Invalid notification topic", 400);
            const std::string region(*field);
            const auto message = value.find("message");
            publisher.publish(region, arn, message == value.end() ? "null" : message->dump());
            published.push_back(key);
        } catch (const AwsError& error) {
            if (!first_failure) first_failure = error;
        }
    }
    if (!published.empty()) {
        state_.catalog().transact([&](catalog::IamState& state) {
            for (const auto& key : published) state.account_settings.erase(key);
        });
    }
    if (first_failure) throw *first_failure;
    return pending.size();
}

standalone::Properties Standalone::account_properties() const {
    return standalone::account_properties(state_.catalog());
}

void Standalone::merge_account_properties(const standalone::Properties& properties) {
    standalone::merge_account_properties(state_.catalog(), properties);
}

void Standalone::disable_outbound_federation() {
    standalone::disable_outbound_federation(state_.catalog());
}

std::string Standalone::outbound_federation_issuer() const {
    return standalone::outbound_federation_issuer(state_.catalog());
}

}  // namespace quoravin::services::iam::directory
