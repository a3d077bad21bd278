// S3FilesStoreFixture: a FileStore started on a memory catalog and a change log in a temporary
// directory, with a manual clock and sequential ids, and the helpers its tests share (calls by
// operation name, a file system stored with its root directory or without a bucket, the state as
// it stands). For unit tests only; one per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "routes/s3files/requests.hpp"
#include "services/s3files/file_store.hpp"
#include "test_support/failure_text.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/store_calls.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3files {

inline constexpr const char* store_account = "123456789012";

// Allows every role every action.
class FilesAllowAll final : public FilesAuthorizer {
  public:
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

inline LocalNfsConfig loopback_provider() {
    LocalNfsConfig provider;
    provider.bind_ip = "127.0.0.1";
    provider.advertised_ipv4 = "127.0.0.1";
    provider.subnets["subnet-0123abcd"] =
        LocalSubnet{"vpc-0123abcd", "use1-az1", {{"sg-0123abcd", {"127.0.0.1"}}}};
    return provider;
}

// Stores `fs` under `id` with the root directory CreateFileSystem gives it: a directory of mode
// 0777, inode `root_inode`.
inline void put_with_root(Change& change, const std::string& id, FileSystem fs,
                          std::uint64_t root_inode = 1) {
    Node root;
    root.inode = root_inode;
    root.directory = true;
    root.mode = 0777;
    fs.nodes.insert_or_assign("", std::make_shared<const Node>(root));
    change.put_file_system(id, std::make_shared<const FileSystem>(std::move(fs)));
}

class S3FilesStoreFixture : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    S3FilesStoreFixture() { store = open(); }

    std::shared_ptr<FileStore> open() {
        auto made = std::make_shared<FileStore>(store_account, nullptr, clock, ids,
                                                std::string(store_account) + "/s3files");
        made->start(catalog,
                    test_support::store_change_log(directory.path(), store_account, "s3files"));
        return made;
    }

    json call(std::string_view operation, const json& input,
              const std::string& region = "us-east-1") {
        return quoravin::routes::s3files::execute(
            *store, test_support::store_request(region, "s3files"), operation, input);
    }
    std::string error_of(std::string_view operation, const json& input,
                         const std::string& region = "us-east-1") {
        return test_support::failure_text<AwsError>([&] { call(operation, input, region); });
    }

    // A file system as CreateFileSystem leaves it, without the bucket behind it.
    void add_file_system(const std::string& id, const std::string& region = "us-east-1") {
        store->transact([&](Change& change) {
            FileSystem fs;
            fs.description = {{"fileSystemId", id},
                              {"ownerId", store_account},
                              {"fileSystemArn", "arn:aws:s3files:" + region + ":" + store_account +
                                                    ":file-system/" + id},
                              {"roleArn", "arn:aws:iam::123456789012:role/r"},
                              {"tags", json::array()}};
            fs.region = region;
            fs.bucket = "b";
            put_with_root(change, id, std::move(fs));
            return json();
        });
    }
    // The mount target "fsmt-1" of "fs-1", available in the loopback provider's subnet and
    // group.
    void add_mount_target() {
        store->transact([&](Change& change) {
            change.put_target(
                "fsmt-1", std::make_shared<const json>(json{{"fileSystemId", "fs-1"},
                                                            {"status", "available"},
                                                            {"subnetId", "subnet-0123abcd"},
                                                            {"securityGroups", {"sg-0123abcd"}}}));
            return json();
        });
    }
    FilesState state() {
        FilesState copy;
        store->read([&](const FilesState& s) {
            copy = s;
            return json();
        });
        return copy;
    }

    test_support::TempDirectory directory;
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'700'000'000)));
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    std::shared_ptr<clients::catalog::MemorySnapshotStore> catalog =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<FileStore> store;
};

}  // namespace quoravin::services::s3files
