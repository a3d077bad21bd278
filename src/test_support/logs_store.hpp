// The durable store the CloudWatch Logs tests give a service of account 000000000000: an
// unsealed change log in `directory`, checkpoints in `store`; attaching a new service to the
// same two is a restart. Plain functions for tests; they keep nothing of their own.
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/logs.hpp"

namespace quoravin::test_support {

inline void attach_logs_store(services::logs::CloudWatchLogs& service,
                              std::shared_ptr<clients::catalog::SnapshotStore> store,
                              const std::filesystem::path& directory) {
    service.with_store(std::move(store), std::make_shared<clients::catalog::ChangeLog>(
                                             directory, "logs", "000000000000/logs", nullptr,
                                             clients::catalog::ChangeLog::Options{}));
}

// A new service of account 000000000000 on `clock`, storing at most `max_bytes`, with
// sequential ids, attached to `store` and `directory`: a restart over them.
inline std::unique_ptr<services::logs::CloudWatchLogs> stored_logs(
    std::shared_ptr<const services::clock::Clock> clock,
    std::shared_ptr<clients::catalog::SnapshotStore> store, const std::filesystem::path& directory,
    std::uint64_t max_bytes = services::logs::default_max_bytes) {
    auto service = std::make_unique<services::logs::CloudWatchLogs>("000000000000",
                                                                    std::move(clock), max_bytes);
    service->with_ids(std::make_shared<services::ids::SequentialIds>());
    attach_logs_store(*service, std::move(store), directory);
    return service;
}

}  // namespace quoravin::test_support
