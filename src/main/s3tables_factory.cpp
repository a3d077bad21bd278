#include "main/s3tables_factory.hpp"

#include "main/foundation.hpp"
#include "main/logged_service.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3tables/descriptor.hpp"
#include "routes/s3tables/metadata_tables.hpp"
#include "routes/s3tables/s3tables_endpoint.hpp"
#include "services/iam/directory.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/production_reports/local_reports.hpp"
#include "services/s3/role_authorizer/service_role_authorizer.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/table_warehouses.hpp"
#include "services/s3tables/table_data.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin {

namespace {

constexpr std::string_view tables_principal = "s3tables.amazonaws.com";

}  // namespace

BuiltService s3tables(Build& build) {
    const auto& foundation = *build.foundation;
    std::shared_ptr<services::s3tables::TableStore> service;
    // The catalog loads once the server answers; calls wait for it meanwhile.
    auto built = logged_service<routes::s3tables::S3TablesEndpoint>(
        build, routes::s3tables::name, [&](const std::string& name_space) {
            auto s3 = build.shared.need<services::s3::S3>("S3");
            service = std::make_shared<services::s3tables::TableStore>(
                build.catalogs.account(), std::make_shared<services::s3::S3TableWarehouses>(s3),
                foundation.ids, foundation.clock, name_space);
            service->with_region_link(foundation.partitions)
                .with_replication_authorizer(
                    std::make_shared<services::s3::role_authorizer::ServiceRoleAuthorizer>(
                        build.shared.find<services::iam::directory::Iam>(),
                        std::string(tables_principal)));
            return service;
        });
    // The S3 front guards the backing buckets and judges "s3tables:" targets here.
    if (auto front = build.shared.find<routes::s3::S3Endpoint>()) front->with_tables(service);
    // Roles that S3's neighbours act as reach a backing bucket's keys as table data only.
    build.shared.need<services::s3::S3>("S3")->access_control().set_table_data(
        std::make_shared<services::s3tables::StoreTableData>(service));
    // S3's reports provider keeps a bucket's metadata tables here.
    if (auto reports = build.shared.find<services::s3::production_reports::LocalReports>()) {
        reports->set_table_store(std::make_shared<routes::s3tables::StoreMetadataTables>(service));
    }
    // Snapshot expiry, replication and metrics, from the start of the server on.
    built.start = [service, pace = foundation.pace,
                   runner = foundation.background](const models::service::Serving&) {
        services::s3tables::TableStore::start_worker(service, pace, runner);
    };
    return built;
}

}  // namespace quoravin
