#include "routes/dynamodb/tables.hpp"

#include <string>

#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/names.hpp"
#include "routes/dynamodb/decode/table.hpp"
#include "routes/dynamodb/decode/ttl.hpp"
#include "routes/dynamodb/decode/vectors.hpp"
#include "routes/dynamodb/encode/item.hpp"
#include "routes/dynamodb/encode/settings.hpp"
#include "routes/dynamodb/encode/table_description.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/streams/component.hpp"
#include "services/dynamodb/table_operations/component.hpp"
#include "services/dynamodb/table_settings/settings.hpp"

namespace quoravin::routes::dynamodb::tables {

using nlohmann::json;
namespace names = decode::names;
namespace settings = models::dynamodb::settings;

namespace {

// "1 validation error detected: Value null at '{member}' …".
AwsError null_member(std::string_view member) {
    return models::violations::error({models::violations::null(member)});
}

using Operation = LinkOperation<TablesEndpoint>;
using services::dynamodb::DynamoDbComponents;
using services::dynamodb::Tables;
using services::dynamodb::TableSettings;


// The Kinesis streaming destination calls: the table, the stream and the precision of the
// configuration member, changed by the service and answered under the same member.
json kinesis_destination(const TablesEndpoint& link, std::string_view operation,
                         const AwsRequest& request, const decode::DynamoInput& input,
                         std::string_view configuration) {
    const auto table = names::table_ref(input);
    const auto stream = names::member(input, "StreamArn", "streamArn");
    std::optional<settings::Precision> precision;
    if (auto config = input.structure(configuration, configuration)) {
        if (auto text = config->text("ApproximateCreationDateTimePrecision")) {
            if (*text == "MILLISECOND") {
                precision = settings::Precision::MILLISECOND;
            } else if (*text == "MICROSECOND") {
                precision = settings::Precision::MICROSECOND;
            } else {
                throw AwsError("ValidationException",
                               "Invalid ApproximateCreationDateTimePrecision", 400);
            }
        }
    }
    const auto destination = link.service(operation).streaming().change_kinesis(
        request.region, table, stream, operation, precision);
    return json{{"TableName", table.table()},
                {"StreamArn", destination.stream_arn},
                {"DestinationStatus", name(destination.status)},
                {std::string(configuration),
                 {{"ApproximateCreationDateTimePrecision", name(destination.precision)}}}};
}

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
        {"ListTables", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto asked = decode::table::list_tables(input);
             const auto page = link.service(operation).tables().list_tables(
                 request.region, asked.exclusive_start, asked.limit);
             json out = {{"TableNames", page.names}};
             // The last page leaves the member out rather than writing null.
             if (page.last_evaluated) out["LastEvaluatedTableName"] = *page.last_evaluated;
             return out;
         }},
        {"CreateTable", false,
         relay<decode::table::new_table, &DynamoDbComponents::tables, &Tables::create_table,
               encode::table::table_description>},
        {"UpdateTable", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             const auto update = decode::table::table_update(input);
             return json{{"TableDescription", encode::table::description(
                                                  link.service(operation).tables().update_table(
                                                      request.region, table, update))}};
         }},
        {"DeleteTable", false,
         relay<names::table_ref, &DynamoDbComponents::tables, &Tables::delete_table,
               encode::table::table_description>},
        {"DescribeTable", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             return json{{"Table", encode::table::description(
                                       link.service(operation).tables().describe_table(
                                           request.region, table))}};
         }},
        {"TagResource", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = names::tagged_arn(input);
             auto tags = decode::members::tags(input);
             models::violations::reject(tags.violations);
             if (!tags.value) throw null_member("tags");
             link.service(operation).settings().tag_resource(request.region, arn, *tags.value);
             return json::object();
         }},
        {"UntagResource", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = names::tagged_arn(input);
             const auto keys = input.strings("TagKeys");
             if (!keys) throw null_member("tagKeys");
             link.service(operation).settings().untag_resource(request.region, arn, *keys);
             return json::object();
         }},
        {"ListTagsOfResource", true,
         relay<names::tagged_arn, &DynamoDbComponents::settings, &TableSettings::tags_of_resource,
               encode::settings::tags>},
        {"SearchVectors", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             const auto search = decode::vectors::search(input);
             return encode::item::searched(
                 link.service(operation).items().search_vectors(request.region, table, search));
         }},
        {"DescribeLimits", true,
         [](const TablesEndpoint&, std::string_view, const AwsRequest&,
            const decode::DynamoInput&) { return encode::settings::limits(settings::fixed_limits); }},
        {"UpdateTimeToLive", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             const auto setting = decode::ttl::setting(input);
             return encode::settings::time_to_live_setting(
                 link.service(operation).settings().update_time_to_live(request.region, table,
                                                                        setting));
         }},
        {"DescribeTimeToLive", true,
         relay<names::table_ref, &DynamoDbComponents::settings, &TableSettings::time_to_live,
               encode::settings::time_to_live>},
        {"DescribeEndpoints", true,
         [](const TablesEndpoint&, std::string_view, const AwsRequest& request,
            const decode::DynamoInput&) {
             auto host = request.header("host");
             if (!host) {
                 throw AwsError::internal("DescribeEndpoints needs the request's Host header");
             }
             return encode::settings::endpoints(
                 {{std::move(*host), settings::endpoint_cache_minutes}});
         }},
        {"PutResourcePolicy", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = names::member(input, "ResourceArn", "resourceArn");
             const auto policy = names::member(input, "Policy", "policy");
             const auto expected = input.text("ExpectedRevisionId");
             return json{{"RevisionId", link.service(operation).settings().put_resource_policy(
                                            request.region, arn, policy, expected)}};
         }},
        {"GetResourcePolicy", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = names::member(input, "ResourceArn", "resourceArn");
             return encode::settings::policy(
                 link.service(operation).settings().resource_policy(request.region, arn));
         }},
        {"DeleteResourcePolicy", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = names::member(input, "ResourceArn", "resourceArn");
             const auto expected = input.text("ExpectedRevisionId");
             return json{{"RevisionId", link.service(operation).settings().delete_resource_policy(
                                            request.region, arn, expected)}};
         }},
        {"ListContributorInsights", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = input.text("TableName");
             auto entries = link.service(operation).settings().contributor_insights_summaries(
                 request.region);
             if (table) {
                 // The plain name, or the table part of an ARN of any region.
                 const auto name = models::dynamodb::TableRef::parse(*table).table();
                 std::erase_if(entries, [&](const auto& entry) { return entry.table != name; });
             }
             return encode::settings::insights_summaries(entries);
         }},
        {"UpdateContributorInsights", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             auto action =
                 names::member(input, "ContributorInsightsAction", "contributorInsightsAction");
             models::violations::reject(models::violations::enumerated(
                 action, "contributorInsightsAction", {"ENABLE", "DISABLE"}));
             const auto index = input.text("IndexName");
             auto& settings = link.service(operation).settings();
             const auto status =
                 index ? settings.index_insights(request.region, table, *index)
                       : settings.update_contributor_insights(request.region, table,
                                                              action == "ENABLE");
             return encode::settings::insights(table.table(), status);
         }},
        {"DescribeContributorInsights", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             const auto index = input.text("IndexName");
             auto& settings = link.service(operation).settings();
             const auto status = index ? settings.index_insights(request.region, table, *index)
                                       : settings.contributor_insights(request.region, table);
             return encode::settings::insights_description(table.table(), status);
         }},
        {"EnableKinesisStreamingDestination", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             return kinesis_destination(link, operation, request, input,
                                        "EnableKinesisStreamingConfiguration");
         }},
        {"DisableKinesisStreamingDestination", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             return kinesis_destination(link, operation, request, input,
                                        "EnableKinesisStreamingConfiguration");
         }},
        {"UpdateKinesisStreamingDestination", false,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             return kinesis_destination(link, operation, request, input,
                                        "UpdateKinesisStreamingConfiguration");
         }},
        {"DescribeKinesisStreamingDestination", true,
         [](const TablesEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             return encode::settings::kinesis_destinations(
                 table.table(),
                 link.service(operation).streaming().kinesis_destinations(request.region, table));
         }},
});
// clang-format on

}  // namespace

TablesEndpoint::TablesEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service)
    : ServiceHandle(std::move(service)) {}

std::optional<json> TablesEndpoint::route(std::string_view operation, const AwsRequest& request,
                                          const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::tables
