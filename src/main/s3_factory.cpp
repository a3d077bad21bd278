#include "main/s3_factory.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "clients/objects/disk_objects.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/iam_factory.hpp"
#include "models/failure.hpp"
#include "routes/s3/descriptor.hpp"
#include "routes/s3family/models.hpp"
#include "routes/s3/reports/models.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/transport.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/ids/id_source.hpp"
#include "services/kms/kms.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/catalog/owner_lock.hpp"
#include "services/s3/catalog/sqlite_catalog.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/validator.hpp"
#include "services/s3/encryption/server_side.hpp"
#include "services/s3/production_reports/local_reports.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/role_authorizer/local_authorizers.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/torrent/seeder.hpp"

namespace quoravin {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

namespace {

// The blob store and the catalog under `data_dir`/s3, opened without reading what they hold.
struct BucketStorage {
    std::shared_ptr<clients::objects::ObjectStore> store;
    std::shared_ptr<services::s3::catalog::Catalog> catalog;
};

BucketStorage open_bucket_storage(const fs::path& data_dir, const std::string& account) {
    const fs::path directory = data_dir / "s3";
    const fs::path catalog_path = directory / "catalog.sqlite";
    // A link anywhere on the catalog's paths is refused by its cause before the store, which
    // shares the directory, reports it as a storage failure.
    services::s3::catalog::check_catalog_paths(catalog_path);
    auto plain = clients::objects::DiskObjects::open(directory,
                                                     clients::objects::DiskObjects::logged());
    const fs::path key = directory / ".sse-key";
    if (!present(key) && present(catalog_path)) {
        throw Failure("S3 encryption key is missing; restore .sse-key from the matching backup");
    }
    auto store = std::make_shared<clients::encrypted_objects::EncryptedObjects>(
        std::move(plain), clients::catalog::protection::SecretProtector::open_or_create(key));
    return {std::move(store), services::s3::catalog::SqliteCatalog::open(catalog_path, account)};
}

}  // namespace

std::unique_ptr<services::s3::S3> open_s3_state(
    const fs::path& data_dir, const std::string& account,
    std::shared_ptr<const services::ids::IdSource> ids,
    std::shared_ptr<const services::clock::Clock> clock) {
    auto storage = open_bucket_storage(data_dir, account);
    return services::s3::S3::persistent(std::move(storage.store), std::move(storage.catalog),
                                        std::move(ids), std::move(clock));
}

int check_s3(const std::filesystem::path& data_dir, const std::string& account) {
    std::unique_ptr<services::s3::S3> service;
    services::s3::S3::CheckReport report;
    try {
        service = open_s3_state(data_dir, account, std::make_shared<services::ids::RandomIds>(),
                                std::make_shared<services::clock::SystemClock>());
        report = service->check_stored();
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    for (const auto& line : report.set_aside) {
        std::fputs(fmt::format("set aside: {}\n", line).c_str(), stdout);
    }
    for (const auto& line : report.unreadable) {
        std::fputs(fmt::format("unreadable: {}\n", line).c_str(), stdout);
    }
    std::fputs(fmt::format("S3 check: {} records, {} set aside{}\n", report.records,
                           report.set_aside.size(), services::s3::unreadable_note(report))
                   .c_str(),
               stdout);
    std::fflush(stdout);
    return report.set_aside.empty() && report.unreadable.empty() ? 0 : 1;
}

BuiltService s3(Build& build) {
    const auto& foundation = *build.foundation;
    // The S3-family models and their compiled path patterns are built now, so that a bad build
    // stops the start instead of failing a request, and the first S3 Control call does not pay
    // for the parsing.
    try {
        routes::s3family::models::warm_up();
        routes::s3::reports::models::warm_up();
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    std::shared_ptr<services::s3::S3> shared;
    try {
        const auto began = std::chrono::steady_clock::now();
        auto storage = open_bucket_storage(foundation.config.data_dir, foundation.account.as_str());
        auto service = services::s3::S3::unloaded(
            std::move(storage.store), std::move(storage.catalog), foundation.ids, foundation.clock);
        // Each service's start is measured: its share of the time before the listener answers.
        spdlog::info("S3 state opened in {} ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count());
        service = services::s3::S3::with_region_link(std::move(service), foundation.partitions);
        service = services::s3::S3::with_limits(std::move(service), foundation.config.s3.limits);
        // Directory buckets may be created only in the configured zones; without
        // `s3.directory` there are none.
        if (const auto& directory = foundation.config.s3.directory) {
            service->directory().set_directory_config(
                {directory->zones.begin(), directory->zones.end()});
        }
        // No Parquet decoder is built: Select answers Parquet input with 501.
        if (foundation.config.s3.select_parquet) {
            spdlog::info("S3 Select: the s3.select_parquet section is unused; Parquet input "
                         "answers 501 \"Parquet decoder is not configured\"");
        }
        // KMS makes and opens the data keys of SSE-KMS; a server without it answers those writes
        // and reads "KMSUnavailable".
        if (auto kms = build.shared.find<services::kms::Kms>()) {
            service->encryption().set_encryption_provider(std::move(kms));
        }
        // MFA Delete asks the IAM directory about the account root's device, when one is
        // enrolled; without one it stays unavailable.
        if (root_mfa_from_environment()) {
            if (auto iam = build.shared.find<services::iam::directory::Iam>()) {
                service->locks().with_mfa_verifier(
                    std::shared_ptr<const services::invocation::MfaVerifier>(iam, &iam->mfa()));
            }
        }
        // The catalog loads, and then the stored objects are checked against their blobs, while
        // the server answers; tests hold the check back to see it run late.
        const auto pause = pause_setting(read_environment("QUORAVIN_S3_CHECK_PAUSE_MS"),
                                         "QUORAVIN_S3_CHECK_PAUSE_MS");
        service->start_loading(
            [loads = foundation.loads](std::exception_ptr failure) { loads->finished(failure); },
            foundation.loads->pause(), std::chrono::milliseconds(pause));
        shared = std::move(service);
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    build.shared.keep(shared);
    // Restores and lifecycle transitions act as the configured archive role; without one
    // they are unavailable.
    if (const auto& role = foundation.config.s3.archive_role) {
        services::s3::role_authorizer::ServiceRoleAuthorizer judge(
            build.shared.find<services::iam::directory::Iam>(),
            std::string(services::s3::role_authorizer::kS3Principal));
        shared->archive().set_archive_authorizer(
            std::make_shared<services::s3::role_authorizer::LocalArchiveAuthorizer>(
                *role, std::move(judge), shared));
    }
    // Report configurations, the report worker and its checks act as the configured reports
    // role; without `s3.reports` there is no provider, stores answer 501 and no worker runs.
    const auto& reports = foundation.config.s3.reports;
    if (reports) {
        try {
            auto provider = services::s3::production_reports::LocalReports::create(
                *reports, shared, build.shared.find<services::iam::directory::Iam>(),
                foundation.account.as_str());
            shared->reports().set_reports_provider(provider);
            // S3 Tables, built later, hands it its store for the metadata tables.
            build.shared.keep(std::move(provider));
        } catch (const AwsError& error) {
            throw Failure(error.message);
        }
    }
    // Fault tests stop the server between a report and its receipt.
    shared->report_worker().set_report_receipt_pause(std::chrono::milliseconds(
        pause_setting(read_environment("QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS"),
                      "QUORAVIN_S3_REPORT_RECEIPT_PAUSE_MS")));
    auto endpoint = std::make_shared<routes::s3::S3Endpoint>(shared);
    // IAM checks the binding of every directory session against the S3 state through this, and
    // issues the sessions CreateSession hands out.
    if (auto iam = build.shared.find<services::iam::directory::Iam>()) {
        iam->sessions().set_directory_session_validator(
            std::make_shared<services::s3::directory::LocalDirectoryValidator>(shared));
        endpoint->with_directory_sessions(iam);
    }
    // A caller's own policies decide whether it may point notifications at a queue.
    if (auto iam = build.shared.find<services::iam::directory::Iam>()) {
        endpoint->with_caller_access(routes::ObjectAccess(iam, foundation.config.iam.enforcement));
    }
    // Objects under the configured public prefixes are seeded as torrents.
    if (const auto& torrents = foundation.config.s3.torrents) {
        try {
            endpoint->with_seeder(services::s3::torrent::TorrentSeeder::create(
                torrents->origin, torrents->public_prefixes, foundation.ids));
        } catch (const AwsError& error) {
            throw Failure(error.message);
        }
    }
    // Requests signed for "s3express" (directory buckets) reach the same endpoint.
    build.shared.keep(endpoint);
    endpoint->with_transfer_floor(flow_floor(
        routes::s3::transport::default_transfer_floor,
        read_environment("QUORAVIN_S3_TRANSFER_MIN_RATE"), "QUORAVIN_S3_TRANSFER_MIN_RATE",
        read_environment("QUORAVIN_FLOW_GRACE_MS"), read_environment("QUORAVIN_FLOW_WINDOW_MS")));
    // Deliveries start with the server, once the adapter (registered after the services it
    // reaches) is installed.
    auto start = [shared, pace = foundation.pace, runner = foundation.background,
                  reporting = reports.has_value()](const models::service::Serving&) {
        services::s3::delivery::Deliveries::start_delivery(shared, pace, runner);
        services::s3::archive::ArchiveLifecycle::start_restores(shared, pace, runner);
        services::s3::archive::ArchiveLifecycle::start_lifecycle(shared, pace, runner,
                                                                 std::chrono::seconds(30));
        if (reporting) services::s3::reports::ReportWorker::start_reports(shared, pace, runner);
    };
    return {std::string(routes::s3::name), std::move(endpoint), std::move(start)};
}

BuiltService s3_object_lambda(Build& build) {
    return {"s3-object-lambda", build.shared.need<routes::s3::S3Endpoint>("S3")};
}

BuiltService s3express(Build& build) {
    return {"s3express", build.shared.need<routes::s3::S3Endpoint>("S3")};
}

}  // namespace quoravin
