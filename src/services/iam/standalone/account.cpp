#include "services/iam/standalone/account.hpp"

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/errors.hpp"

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
