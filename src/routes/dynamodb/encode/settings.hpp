// Replies of the table settings operations besides the table description: time to live, tags,
// contributor insights, Kinesis destinations, resource policies, account limits and endpoints.
// Members in ascending byte order of their names, none null. Stateless; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/dynamodb/settings.hpp"
#include "models/tag.hpp"

namespace quoravin::routes::dynamodb::encode::settings {

using namespace models::dynamodb::settings;

nlohmann::json time_to_live(const TimeToLiveDescription& description);
nlohmann::json time_to_live_setting(const TimeToLiveSetting& setting);
nlohmann::json tags(const std::vector<models::tag::Tag>& tags);
nlohmann::json insights(std::string_view table, ContributorInsightsStatus status);
nlohmann::json insights_summaries(const std::vector<InsightsEntry>& entries);
nlohmann::json insights_description(std::string_view table, ContributorInsightsStatus status);
// One destination object.
nlohmann::json destination(const KinesisDestination& destination);
nlohmann::json kinesis_destinations(std::string_view table,
                                    const std::vector<KinesisDestination>& destinations);
nlohmann::json policy(const ResourcePolicy& policy);
nlohmann::json limits(const AccountLimits& limits);
nlohmann::json endpoints(const std::vector<Endpoint>& endpoints);

}  // namespace quoravin::routes::dynamodb::encode::settings
