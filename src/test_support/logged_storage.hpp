// LoggedStorage: what a test opens a logged book on: a fresh directory for its change log, an
// in-memory snapshot store, a manual clock (at 1,700,000,000 s since the epoch unless the test
// names its start) and log files that fail on demand. A test fixture derives from it; owned by one test, not shared between threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "clients/catalog/change_log.hpp"
#include "services/clock/clock.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::test_support {

struct LoggedStorage {
    // The clock starts at `start` since the epoch.
    explicit LoggedStorage(std::chrono::seconds start = std::chrono::seconds(1'700'000'000))
        : clock(std::make_shared<services::clock::ManualClock>(services::clock::WallTime{start})) {}

    TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<services::clock::ManualClock> clock;
    std::shared_ptr<FailingLogFiles> files = std::make_shared<FailingLogFiles>();

    // A change log "<name>.log.*" in `where` (the directory when none), unsealed, sealing name
    // space `name_space`, writing through `through` (`files` when none).
    std::shared_ptr<clients::catalog::ChangeLog> change_log(
        const std::string& name, const std::string& name_space,
        const std::filesystem::path& where = {},
        std::shared_ptr<clients::catalog::LogFiles> through = nullptr) const {
        return std::make_shared<clients::catalog::ChangeLog>(
            where.empty() ? directory.path() : where, name, name_space, nullptr,
            clients::catalog::ChangeLog::Options{}, through ? std::move(through) : files);
    }
};

}  // namespace quoravin::test_support
