// What the S3 Control unit tests share: the ground a test's S3Control starts on (a directory, a
// snapshot store, a clock and the change log), a control started there with regions and MRAP
// member buckets, and one operation called the way the request layer calls it. For tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "routes/s3control/table.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/s3control.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control {

// The account every test's S3Control serves.
inline constexpr const char* test_account = "000000000000";

// The "s3control" change log under `directory`, for the state `name`, on log files that fail
// only when a test asks them to.
inline std::shared_ptr<clients::catalog::ChangeLog> test_change_log(
    const std::filesystem::path& directory, const std::string& name = "000000000000/s3control") {
    return std::make_shared<clients::catalog::ChangeLog>(
        directory, "s3control", name, nullptr, clients::catalog::ChangeLog::Options{},
        std::make_shared<quoravin::test_support::FailingLogFiles>());
}

// A fixture's directory, in-memory snapshot store and manual clock.
class ControlTest : public ::testing::Test {
  protected:
    quoravin::test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();

    // An S3Control started on the store and a change log under the directory, with sequential
    // ids, the regions of `regions` and MRAP member buckets read by `members`.
    std::shared_ptr<S3Control> open_with_regions(models::config::LocalRegionalConfig regions,
                                                 mrap::MultiRegion::MemberBuckets members) {
        auto log = test_change_log(directory.path());
        auto opened = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        opened->with_ids(std::make_shared<ids::SequentialIds>())
            .with_regional_provider(std::move(regions));
        opened->mraps().install_member_buckets(std::move(members));
        opened->start(store, log);
        return opened;
    }
};

// One row of a table of calls: what the row is, the operation and its input, and the outcome
// the test expects in its own form.
struct OperationCase {
    const char* name;
    const char* operation;
    nlohmann::json input;
    std::string outcome;
};

// Runs `operation` with `input` in `region` for `account`, as the endpoint hands it over.
inline nlohmann::json call_operation(S3Control& control, std::string_view account,
                                     const std::string& operation, nlohmann::json input,
                                     const std::string& region) {
    input["AccountId"] = account;
    return routes::s3control::execute(control, operation, input, region);
}

}  // namespace quoravin::services::s3control
