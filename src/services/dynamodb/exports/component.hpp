// Jobs: the exports of the DynamoDB service to S3 and its imports from S3, each a job in its
// ledger settled in the background, and the table an import fills.
// A component of the DynamoDB service, which owns it (one per service, never copied); safe to
// use from any thread: its state is the service's shared parts, which guard themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/dynamodb/components.hpp"
#include "services/dynamodb/exports/import_job.hpp"
#include "services/dynamodb/exports/job.hpp"
#include "services/dynamodb/types.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::dynamodb {

class DynamoDbComponents;

class Jobs : engine::Component<DynamoDbComponents> {
  public:
    using Component::Component;

    // A refusal of `access` is carried into the job, which writes nothing and settles FAILED.
    models::dynamodb::exports::ExportDescription export_table_to_point_in_time(
        const Region& region, const models::dynamodb::exports::ExportRequest& request,
        const CallerRights& access = {});
    models::dynamodb::exports::ExportDescription describe_export(const Region& region,
                                                                 const std::string& arn) const;
    models::dynamodb::exports::JobPage<models::dynamodb::exports::ExportDescription> list_exports(
        const Region& region, const models::dynamodb::exports::ListJobs& request) const;
    // Imports from S3 (import_table.cpp): the source is read and the table created
    // during the request; a background task settles the job. A refusal of `access` settles it
    // FAILED without a table.
    models::dynamodb::imports::ImportDescription import_table(
        const Region& region, const models::dynamodb::imports::ImportRequest& request,
        const CallerRights& access = {});
    models::dynamodb::imports::ImportDescription describe_import(const Region& region,
                                                                 const std::string& arn) const;
    models::dynamodb::exports::JobPage<models::dynamodb::imports::ImportDescription> list_imports(
        const Region& region, const models::dynamodb::exports::ListJobs& request) const;
    // ImportTable's table: checked as CreateTable checks it, registered CREATING, its items
    // staged one by one (a refused item is counted, not reported) and filled by a background
    // task. A taken name is "ResourceInUseException" and stages nothing into the catalog.
    struct TableWithItems {
        TableDescription description;
        std::uint64_t admitted = 0;
        std::uint64_t rejected = 0;
    };
    TableWithItems create_table_with_items(const Region& region, const NewTable& table,
                                           const std::vector<Item>& items);

  private:
    // The full records of the table at the scope's instant, or its changes over the scope's
    // period (`earliest`: the start of the recovery window), with their billed size.
    exports::ExportRecords export_records(const Region& region, const TableRef& table,
                                          const TableDescription& description,
                                          const models::dynamodb::exports::ExportScope& scope,
                                          journal::Time earliest) const;
    void start_export(exports::ExportJob job) const;
    void settle_import_later(models::dynamodb::imports::ImportDescription description,
                             imports::Settled outcome) const;
    const std::shared_ptr<exports::ExportLedger> export_ledger_ =
        std::make_shared<exports::ExportLedger>();
    const std::shared_ptr<imports::ImportLedger> import_ledger_ =
        std::make_shared<imports::ImportLedger>();
};

}  // namespace quoravin::services::dynamodb
