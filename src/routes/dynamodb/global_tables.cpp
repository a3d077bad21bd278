#include "routes/dynamodb/global_tables.hpp"

#include "models/dynamodb/messages/replicas.hpp"
#include "routes/dynamodb/decode/backups.hpp"
#include "routes/dynamodb/decode/global_tables.hpp"
#include "routes/dynamodb/decode/names.hpp"
#include "routes/dynamodb/encode/backups.hpp"
#include "routes/dynamodb/encode/replicas.hpp"
#include "routes/dynamodb/encode/table_description.hpp"
#include "services/dynamodb/backups/component.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/replicas/component.hpp"

namespace quoravin::routes::dynamodb::global_tables {

using nlohmann::json;
namespace names = decode::names;
namespace decoded = decode::backups;
namespace encoded = encode::backups;
namespace global_decoded = decode::global_tables;
namespace global_encoded = encode::replicas;

namespace {

using Operation = LinkOperation<GlobalTablesEndpoint>;
using services::dynamodb::Backups;
using services::dynamodb::DynamoDbComponents;
using services::dynamodb::Replicas;
constexpr auto backups_part = &DynamoDbComponents::backups;

json backup_description(const models::dynamodb::backup::BackupDescription& description) {
    return json{{"BackupDescription", encoded::description(description)}};
}

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
        {"CreateBackup", false,
         [](const GlobalTablesEndpoint& link, std::string_view operation,
            const AwsRequest& request, const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             const auto name = decoded::backup_name(input);
             return json{{"BackupDetails",
                          encoded::details(link.service(operation).backups().create_backup(
                              request.region, table, name))}};
         }},
        {"DeleteBackup", false,
         relay<decoded::backup_arn, backups_part, &Backups::delete_backup, backup_description>},
        {"DescribeBackup", true,
         relay<decoded::backup_arn, backups_part, &Backups::describe_backup, backup_description>},
        {"ListBackups", true,
         relay<decoded::list_backups, backups_part, &Backups::list_backups, encoded::page>},
        {"RestoreTableFromBackup", false,
         relay<decoded::backup_restore, backups_part, &Backups::restore_table_from_backup,
               encode::table::table_description>},
        {"RestoreTableToPointInTime", false,
         relay<decoded::point_in_time_restore, backups_part,
               &Backups::restore_table_to_point_in_time, encode::table::table_description>},

        {"DescribeContinuousBackups", true,
         relay<names::table_ref, backups_part, &Backups::continuous_backups,
               encoded::continuous_backups>},
        {"UpdateContinuousBackups", false,
         [](const GlobalTablesEndpoint& link, std::string_view operation,
            const AwsRequest& request, const decode::DynamoInput& input) {
             const auto table = names::table_ref(input);
             const auto setting = decoded::recovery_settings(input);
             return encoded::continuous_backups(
                 link.service(operation).backups().update_continuous_backups(request.region, table,
                                                                             setting));
         }},
        {"ListGlobalTables", true,
         [](const GlobalTablesEndpoint& link, std::string_view operation, const AwsRequest&,
            const decode::DynamoInput& input) {
             const auto asked = global_decoded::list_global_tables(input);
             return global_encoded::global_page(
                 link.service(operation).replicas().list_global_tables(asked));
         }},
        {"CreateGlobalTable", false,
         [](const GlobalTablesEndpoint& link, std::string_view operation, const AwsRequest&,
            const decode::DynamoInput& input) {
             const auto name = global_decoded::global_table_name(input);
             const auto regions = global_decoded::replication_group(input);
             return json{{"GlobalTableDescription",
                          global_encoded::global_table(
                              link.service(operation).replicas().create_global_table(name,
                                                                                     regions))}};
         }},
        {"UpdateGlobalTable", false,
         [](const GlobalTablesEndpoint& link, std::string_view operation, const AwsRequest&,
            const decode::DynamoInput& input) {
             const auto name = global_decoded::global_table_name(input);
             const auto updates = global_decoded::replica_updates(input);
             return json{{"GlobalTableDescription",
                          global_encoded::global_table(
                              link.service(operation).replicas().update_global_table(name,
                                                                                     updates))}};
         }},
        {"DescribeGlobalTable", true,
         [](const GlobalTablesEndpoint& link, std::string_view operation, const AwsRequest&,
            const decode::DynamoInput& input) {
             const auto name = global_decoded::global_table_name(input);
             return json{{"GlobalTableDescription",
                          global_encoded::global_table(
                              link.service(operation).replicas().describe_global_table(name))}};
         }},
        {"DescribeGlobalTableSettings", true,
         [](const GlobalTablesEndpoint& link, std::string_view operation, const AwsRequest&,
            const decode::DynamoInput& input) {
             const auto name = global_decoded::global_table_name(input);
             return global_encoded::global_settings(
                 link.service(operation).replicas().describe_global_table_settings(name));
         }},
        {"UpdateGlobalTableSettings", false,
         [](const GlobalTablesEndpoint& link, std::string_view operation, const AwsRequest&,
            const decode::DynamoInput& input) {
             const auto asked = global_decoded::settings_update(input);
             return global_encoded::global_settings(
                 link.service(operation).replicas().update_global_table_settings(asked));
         }},
        {"DescribeTableReplicaAutoScaling", true,
         relay<names::table_ref, &DynamoDbComponents::replicas,
               &Replicas::table_replica_auto_scaling, encode::replicas::auto_scaling>},

        {"UpdateTableReplicaAutoScaling", false,
         [](const GlobalTablesEndpoint& link, std::string_view operation,
            const AwsRequest& request, const decode::DynamoInput& input) {
             // No auto-scaling change is made: a request asking for one is refused rather
             // than answered as if it had been made.
             for (const std::string_view member :
                  {"GlobalSecondaryIndexUpdates", "ProvisionedWriteCapacityAutoScalingUpdate",
                   "ReplicaUpdates"}) {
                 if (input.find(member) != nullptr)
                     throw models::dynamodb::messages::replicas::not_supported_yet(member);
             }
             const auto table = names::table_ref(input);
             return encode::replicas::auto_scaling(
                 link.service(operation).replicas().table_replica_auto_scaling(request.region,
                                                                               table));
         }},
});
// clang-format on

}  // namespace

GlobalTablesEndpoint::GlobalTablesEndpoint(
    std::shared_ptr<services::dynamodb::DynamoDbComponents> service)
    : ServiceHandle(std::move(service)) {}

std::optional<json> GlobalTablesEndpoint::route(std::string_view operation,
                                                const AwsRequest& request,
                                                const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::global_tables
