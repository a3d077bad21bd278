// DescribeContributorInsights, UpdateContributorInsights and ListContributorInsights of the
// DynamoDB table settings component: a status flag per table with a deferred settle, and nothing
// behind it.
#include <algorithm>

#include "services/dynamodb/components.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb {

ContributorInsightsStatus TableSettings::contributor_insights(const Region& region,
                                                              const TableRef& table) const {
    return tables::resolve(state_, region, table)->read()->insights;
}

ContributorInsightsStatus TableSettings::update_contributor_insights(const Region& region,
                                                                     const TableRef& table,
                                                                     bool enable) {
    auto found = tables::resolve(state_, region, table);
    const auto set =
        enable ? ContributorInsightsStatus::ENABLING : ContributorInsightsStatus::DISABLING;
    // The lock is a temporary that ends with this statement, so it is no longer held when the task
    // is submitted and later takes the lock itself.
    found->lock()->insights = set;
    state_.background()->submit_correlated([found, set] {
        // Settles the status only if it is still the one this call set. If a disable follows an
        // enable before the first task runs, that task finds DISABLING, not ENABLING, and leaves
        // it for the second task to turn into DISABLED.
        auto locked = found->lock();
        if (locked->insights != set) return;
        locked->insights = set == ContributorInsightsStatus::ENABLING
                               ? ContributorInsightsStatus::ENABLED
                               : ContributorInsightsStatus::DISABLED;
    });
    // The caller gets the transitional status, even if the task has already settled it.
    return set;
}

ContributorInsightsStatus TableSettings::index_insights(const Region& region, const TableRef& table,
                                                        const std::string& index) const {
    auto found = tables::resolve(state_, region, table);
    const auto reading = found->read();
    const auto& indexes = reading->description.indexes;
    // An index being deleted counts as absent. The kind is not looked at, so a local index is
    // found as well.
    const bool present = std::any_of(indexes.begin(), indexes.end(), [&](const auto& one) {
        return one.name == index && one.status != models::dynamodb::index::IndexStatus::DELETING;
    });
    if (!present) throw AwsError("ResourceNotFoundException", "Requested resource not found", 400);
    // No status is kept per index, so one that exists reports DISABLED whatever the table's own
    // status is.
    return ContributorInsightsStatus::DISABLED;
}

std::vector<models::dynamodb::settings::InsightsEntry>
TableSettings::contributor_insights_summaries(const Region& region) const {
    std::vector<models::dynamodb::settings::InsightsEntry> out;
    for (const auto& table : state_.catalog()->tables(region)) {
        const auto status = table->read()->insights;
        // ENABLING and DISABLING tables are listed too; a table drops out only once it has settled
        // as DISABLED.
        if (status != ContributorInsightsStatus::DISABLED) out.push_back({table->name(), status});
    }
    return out;
}

}  // namespace quoravin::services::dynamodb
