#include "clients/catalog/envelope.hpp"
#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/factories.hpp"
#include "main/foundation.hpp"
#include "models/decimal.hpp"
#include "models/failure.hpp"
#include "routes/logs/descriptor.hpp"
#include "routes/logs/logs_endpoint.hpp"
#include "services/logs/logs.hpp"

namespace quoravin {

namespace {

// QUORAVIN_LOGS_MAX_BYTES: the bound of the "logs" document, 1 byte up to what a catalog file
// holds; absent: 256 MiB.
std::uint64_t logs_max_bytes(const EnvironmentValue& value) {
    if (value.is_absent()) return services::logs::default_max_bytes;
    const auto bytes = value.is_text() ? models::decimal::parse_unsigned(value.value())
                                       : std::optional<std::uint64_t>();
    if (!bytes || *bytes == 0 || *bytes > clients::catalog::max_catalog_bytes) {
        throw Failure("Invalid QUORAVIN_LOGS_MAX_BYTES");
    }
    return *bytes;
}

}  // namespace

BuiltService logs(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const auto max_bytes = logs_max_bytes(read_environment("QUORAVIN_LOGS_MAX_BYTES"));
    std::shared_ptr<clients::catalog::SnapshotStore> store;
    std::shared_ptr<clients::catalog::ChangeLog> log;
    try {
        store = catalogs.store("logs");
        log = catalogs.change_log("logs");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::logs::CloudWatchLogs>(
        foundation.account.as_str(), foundation.clock, max_bytes);
    service->with_ids(foundation.ids);
    // Its groups and events load once the server answers; calls wait for them meanwhile.
    service->with_store_loading(
        std::move(store), std::move(log),
        [loads = foundation.loads](std::exception_ptr failure) { loads->finished(failure); },
        foundation.loads->pause());
    build.shared.keep(service);
    return {std::string(routes::logs::name),
            std::make_shared<routes::logs::CloudWatchLogsEndpoint>(service)};
}

}  // namespace quoravin
