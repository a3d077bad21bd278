#include "services/iam/standalone/account.hpp"

#include "models/aws/arn.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/standalone/component.hpp"
#include "services/iam/standalone/delegations.hpp"

namespace quoravin::services::iam::standalone {

namespace {

using nlohmann::json;

AwsError feature_disabled() {
    return AwsError("FeatureDisabled", "Outbound federation is disabled", 404);
}

}  // namespace

bool federation_enabled(const catalog::IamState& state) {
    const auto* stored = state.account_settings.find(federation_key);
    if (stored == nullptr || !stored->is_object()) return false;
    const auto enabled = stored->find("enabled");
    return enabled != stored->end() && enabled->is_boolean() && enabled->get<bool>();
}

std::string outbound_federation_issuer(const catalog::IamCatalog& catalog) {
    return catalog.read([](const catalog::IamState& state) {
        if (!federation_enabled(state)) throw feature_disabled();
        const auto& stored = *state.account_settings.find(federation_key);
        const auto issuer = stored.find("issuer");
        return issuer != stored.end() && issuer->is_string() ? issuer->get<std::string>()
                                                             : std::string();
    });
}

void disable_outbound_federation(catalog::IamCatalog& catalog) {
    catalog.transact([](catalog::IamState& state) {
        if (!federation_enabled(state)) throw feature_disabled();
        (*state.account_settings.edit(federation_key))["enabled"] = false;
    });
}

Properties account_properties(const catalog::IamCatalog& catalog) {
    return catalog.read([](const catalog::IamState& state) {
        const auto* stored = state.account_settings.find(properties_key);
        return stored == nullptr ? Properties{} : decode<Properties>(*stored);
    });
}

void merge_account_properties(catalog::IamCatalog& catalog, const Properties& properties) {
    catalog.transact([&](catalog::IamState& state) {
        const auto* stored = state.account_settings.find(properties_key);
        auto merged = stored == nullptr ? Properties{} : decode<Properties>(*stored);
        for (const auto& [key, value] : properties) merged[key] = value;
        state.account_settings.put(std::string(properties_key), json(merged));
    });
}

}  // namespace quoravin::services::iam::standalone

namespace quoravin::services::iam::directory {

using namespace standalone;
using nlohmann::json;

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
