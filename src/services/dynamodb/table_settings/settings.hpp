// TableSettings: the settings of a table beside its description: time to live, tags,
// resource-based policies and contributor insights.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb::policies {
struct StoredPolicy;
}

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class TableSettings : engine::Component<DynamoDbComponents> {
  public:
    using Component::Component;

    // Time to live (ttl/time_to_live.cpp). Both resolve the table as UpdateTable does; the
    // update refuses a table that is not ACTIVE, installs the new setting (the expiry index
    // follows it) and hands the settling of ENABLING or DISABLING to the background runner.
    models::dynamodb::settings::TimeToLiveDescription time_to_live(const Region& region,
                                                                   const TableRef& table) const;
    models::dynamodb::settings::TimeToLiveSetting update_time_to_live(
        const Region& region, const TableRef& table,
        const models::dynamodb::settings::TimeToLiveSetting& setting);
    // One expiry patrol per region (expiry/expiry.hpp): each sleeps `interval` on `pace`, then
    // deletes what has expired, until the service is gone or the process stops. Submitted
    // through the background runner, so that their commits are reported to its hub. Started
    // once at assembly.
    void start_ttl_sweeps(const std::vector<Region>& regions,
                          std::shared_ptr<const loops::Pace> pace, std::chrono::seconds interval);
    // Tags (tags/tag_operations.cpp). Each resolves the ARN with table_at and holds the
    // table's lock while it reads or replaces the list; a refusal changes nothing.
    void tag_resource(const Region& region, std::string_view arn,
                      const std::vector<models::tag::Tag>& tags);
    void untag_resource(const Region& region, std::string_view arn,
                        const std::vector<std::string>& keys);
    std::vector<models::tag::Tag> tags_of_resource(const Region& region,
                                                   std::string_view arn) const;
    // The table of a canonical table ARN of this account and region: "Invalid TableArn" for
    // text that is no table ARN, "Requested resource not found: ResourcArn: …" otherwise.
    SharedTable table_at(const Region& region, std::string_view arn) const;
    // Resource-based policies (policies/policy_operations.cpp).
    // The text as a stored policy (parsed by the IAM policy reader) with a fresh revision id.
    std::shared_ptr<const policies::StoredPolicy> new_policy(std::string_view text) const;
    // The table of a table ARN in the request's region ("Invalid TableArn", "Table: … not
    // found"); the account is not compared.
    SharedTable policy_table(const Region& region, std::string_view arn) const;
    models::dynamodb::settings::ResourcePolicy resource_policy(const Region& region,
                                                               std::string_view arn) const;
    std::string put_resource_policy(const Region& region, std::string_view arn,
                                    std::string_view policy,
                                    const std::optional<std::string>& expected);
    std::string delete_resource_policy(const Region& region, std::string_view arn,
                                       const std::optional<std::string>& expected);
    // The policy of the table `resource` names (the table or one of its indexes) in `region`,
    // for the decisions of IAM enforcement; null when there is none.
    std::shared_ptr<const policies::StoredPolicy> decision_policy(const Region& region,
                                                                  std::string_view resource) const;
    // Contributor insights (insights/insights.cpp): a status flag with a deferred settle.
    models::dynamodb::settings::ContributorInsightsStatus contributor_insights(
        const Region& region, const TableRef& table) const;
    models::dynamodb::settings::ContributorInsightsStatus update_contributor_insights(
        const Region& region, const TableRef& table, bool enable);
    // DISABLED once the table has an index of that name that is not DELETING, else
    // "Requested resource not found".
    models::dynamodb::settings::ContributorInsightsStatus index_insights(
        const Region& region, const TableRef& table, const std::string& index) const;
    std::vector<models::dynamodb::settings::InsightsEntry> contributor_insights_summaries(
        const Region& region) const;

  private:
    void settle_ttl_later(SharedTable table,
                          models::dynamodb::settings::TimeToLiveStatus installed) const;
};

}  // namespace quoravin::services::dynamodb
