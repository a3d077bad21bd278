// The durable store the CloudWatch Logs tests give a service of account 000000000000: an
// unsealed change log in `directory`, checkpoints in `store`; attaching a new service to the
// same two is a restart. A plain function for tests; it keeps nothing of its own.
#pragma once

#include <filesystem>
#include <memory>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/logs/logs.hpp"

namespace quoravin::test_support {

inline void attach_logs_store(services::logs::CloudWatchLogs& service,
                              std::shared_ptr<clients::catalog::SnapshotStore> store,
                              const std::filesystem::path& directory) {
    service.with_store(std::move(store), std::make_shared<clients::catalog::ChangeLog>(
                                             directory, "logs", "000000000000/logs", nullptr,
                                             clients::catalog::ChangeLog::Options{}));
}

}  // namespace quoravin::test_support
