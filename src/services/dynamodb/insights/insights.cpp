// DescribeContributorInsights, UpdateContributorInsights and ListContributorInsights of the
// DynamoDB service object: a status flag per table with a deferred settle, and nothing behind it.
#include <algorithm>

#include "services/dynamodb/dynamodb.hpp"

namespace quoravin::services::dynamodb {

using models::dynamodb::settings::ContributorInsightsStatus;

ContributorInsightsStatus DynamoDb::contributor_insights(const Region& region,
                                                         const TableRef& table) const {
    return resolve(region, table)->read()->insights;
}

ContributorInsightsStatus DynamoDb::update_contributor_insights(const Region& region,
                                                                const TableRef& table,
                                                                bool enable) {
    auto found = resolve(region, table);
    const auto set =
        enable ? ContributorInsightsStatus::ENABLING : ContributorInsightsStatus::DISABLING;
    found->lock()->insights = set;
    parts_.background->submit_correlated([found, set] {
        auto locked = found->lock();
        if (locked->insights != set) return;
        locked->insights = set == ContributorInsightsStatus::ENABLING
                               ? ContributorInsightsStatus::ENABLED
                               : ContributorInsightsStatus::DISABLED;
    });
    return set;
}

ContributorInsightsStatus DynamoDb::index_insights(const Region& region, const TableRef& table,
                                                   const std::string& index) const {
    auto found = resolve(region, table);
    const auto reading = found->read();
    const auto& indexes = reading->description.indexes;
    const bool present = std::any_of(indexes.begin(), indexes.end(), [&](const auto& one) {
        return one.name == index && one.status != models::dynamodb::index::IndexStatus::DELETING;
    });
    if (!present) throw AwsError("ResourceNotFoundException", "Requested resource not found", 400);
    return ContributorInsightsStatus::DISABLED;
}

std::vector<models::dynamodb::settings::InsightsEntry> DynamoDb::contributor_insights_summaries(
    const Region& region) const {
    std::vector<models::dynamodb::settings::InsightsEntry> out;
    for (const auto& table : catalog_->tables(region)) {
        const auto status = table->read()->insights;
        if (status != ContributorInsightsStatus::DISABLED) out.push_back({table->name(), status});
    }
    return out;
}

}  // namespace quoravin::services::dynamodb
