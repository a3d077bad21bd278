// BatchGetSecretValue and the "Filters" member it shares with ListSecrets.
#include "models/secretsmanager/requests.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/secretsmanager/secrets_manager_endpoint.hpp"
#include "services/secretsmanager/secrets_manager.hpp"

namespace quoravin::routes::secretsmanager {

namespace {

using nlohmann::json;
namespace catalog_json = protocol::catalog_json;

constexpr std::uint64_t batch_limit = 20;

AwsError batch_refusal(std::string message) {
    return AwsError("InvalidParameterException", std::move(message), 400);
}

bool present(const json_input::JsonInput& input, const char* name) {
    const auto found = input.members().find(name);
    return found != input.members().end() && !found->is_null();
}

}  // namespace

std::vector<models::secretsmanager::SecretFilter> filters(const json_input::JsonInput& input) {
    const auto found = input.members().find("Filters");
    if (found == input.members().end() || found->is_null()) return {};
    return catalog_json::decode_value<std::vector<models::secretsmanager::SecretFilter>>(*found);
}

json SecretsManagerEndpoint::batch(services::secretsmanager::SecretsManager& service,
                                   const std::string& region, const json_input::JsonInput& input,
                                   std::string_view scope, const models::caller::Caller& caller) {
    const auto required = [] { return batch_refusal("SecretIdList or Filters is required"); };
    if (input.members().empty()) throw required();
    const bool by_ids = present(input, "SecretIdList");
    const bool by_filters = present(input, "Filters");
    if (by_ids && by_filters) throw batch_refusal("Specify SecretIdList or Filters, never both");
    if (!by_ids && !by_filters) throw required();
    std::vector<std::string> ids;
    json out = json::object();
    if (by_ids) {
        ids = input.strings("SecretIdList");
        if (ids.empty() || ids.size() > batch_limit || present(input, "NextToken") ||
            present(input, "MaxResults")) {
            throw batch_refusal("Specify 1 to 20 secret IDs without pagination options");
        }
    } else {
        const auto listing = service.list(region, filters(input), false, false);
        auto page = catalog_json::page(
            listing.size(),
            [&](std::uint64_t start, std::uint64_t size) {
                std::vector<json> arns;
                for (const auto& secret : listing.slice(start, size)) arns.push_back(secret->arn);
                return arns;
            },
            input, "Items", batch_limit, scope);
        for (const auto& arn : page["Items"]) ids.push_back(arn.get<std::string>());
        if (page.contains("NextToken")) out["NextToken"] = std::move(page["NextToken"]);
    }
    json values = json::array();
    json errors = json::array();
    for (const auto& id : ids) {
        try {
            values.push_back(service.get_for_batch(region, id, caller));
        } catch (const AwsError& error) {
            errors.push_back(
                {{"ErrorCode", error.code}, {"Message", error.message}, {"SecretId", id}});
        }
    }
    out["SecretValues"] = std::move(values);
    out["Errors"] = std::move(errors);
    return out;
}

}  // namespace quoravin::routes::secretsmanager
