#include "routes/dynamodb/encode/settings.hpp"

namespace quoravin::routes::dynamodb::encode::settings {

using nlohmann::json;

json time_to_live(const TimeToLiveDescription& description) {
    json inner = json::object();
    inner["TimeToLiveStatus"] = name(description.status);
    if (description.attribute_name) inner["AttributeName"] = *description.attribute_name;
    return json{{"TimeToLiveDescription", std::move(inner)}};
}

json time_to_live_setting(const TimeToLiveSetting& setting) {
    return json{{"TimeToLiveSpecification",
                 {{"Enabled", setting.enabled},
                  {"AttributeName", setting.attribute_name}}}};
}

json tags(const std::vector<models::tag::Tag>& tags) {
    json list = json::array();
    for (const auto& tag : tags) list.push_back({{"Key", tag.key}, {"Value", tag.value}});
    return json{{"Tags", std::move(list)}};
}

json insights(std::string_view table, ContributorInsightsStatus status) {
    return json{{"TableName", table}, {"ContributorInsightsStatus", name(status)}};
}

json insights_summaries(const std::vector<InsightsEntry>& entries) {
    json list = json::array();
    for (const auto& entry : entries) list.push_back(insights(entry.table, entry.status));
    return json{{"ContributorInsightsSummaries", std::move(list)}};
}

json insights_description(std::string_view table, ContributorInsightsStatus status) {
    return json{{"TableName", table},
                {"ContributorInsightsRuleList", json::array()},
                {"ContributorInsightsStatus", name(status)}};
}

json destination(const KinesisDestination& destination) {
    json out = {{"StreamArn", destination.stream_arn},
                {"DestinationStatus", name(destination.status)},
                {"ApproximateCreationDateTimePrecision", name(destination.precision)}};
    if (destination.status_description) {
        out["DestinationStatusDescription"] = *destination.status_description;
    }
    return out;
}

json kinesis_destinations(std::string_view table,
                          const std::vector<KinesisDestination>& destinations) {
    json list = json::array();
    for (const auto& entry : destinations) list.push_back(destination(entry));
    return json{{"TableName", table}, {"KinesisDataStreamDestinations", std::move(list)}};
}

json policy(const ResourcePolicy& policy) {
    return json{{"Policy", policy.document}, {"RevisionId", policy.revision}};
}

json limits(const AccountLimits& limits) {
    return json{{"AccountMaxReadCapacityUnits", limits.account_max_read},
                {"AccountMaxWriteCapacityUnits", limits.account_max_write},
                {"TableMaxReadCapacityUnits", limits.table_max_read},
                {"TableMaxWriteCapacityUnits", limits.table_max_write}};
}

json endpoints(const std::vector<Endpoint>& endpoints) {
    json list = json::array();
    for (const auto& endpoint : endpoints) {
        list.push_back(
            {{"Address", endpoint.address}, {"CachePeriodInMinutes", endpoint.cache_period_minutes}});
    }
    return json{{"Endpoints", std::move(list)}};
}

}  // namespace quoravin::routes::dynamodb::encode::settings
