// Feeds arbitrary bytes to the NFS server as one connection's stream, answered by a real S3
// Files export over an in-memory catalog: the records are joined, decoded and dispatched to an
// `Export` of one file system holding a directory "d" and a file "d/f". Every role action is
// allowed, and the handles a record names are signed under the export's key before it is
// dispatched, so inputs reach the tree's own checks. The store is made again every 256 inputs to
// keep the tree small. Every answered call's reply starts with its xid and the REPLY type.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "test_support/memory_snapshot_store.hpp"
#include "clients/nfs3/dispatch.hpp"
#include "clients/nfs3/record.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/nfs/export.hpp"
#include "signed_handles.hpp"

namespace nfs3 = quoravin::clients::nfs3;
namespace s3files = quoravin::services::s3files;
using nlohmann::json;

namespace {

class AllowEveryRole final : public s3files::FilesAuthorizer {
  public:
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

std::shared_ptr<s3files::FileStore> fuzzed_store() {
    static const auto directory = [] {
        auto path = std::filesystem::temp_directory_path() / "nfs3_export_fuzz";
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }();
    std::filesystem::remove_all(directory / "log");
    std::filesystem::create_directories(directory / "log");
    auto clock = std::make_shared<quoravin::services::clock::ManualClock>(
        quoravin::services::clock::WallTime(std::chrono::seconds(1'700'000'000)));
    auto store = std::make_shared<s3files::FileStore>(
        "123456789012", nullptr, clock, std::make_shared<quoravin::services::ids::SequentialIds>(),
        "123456789012/s3files");
    store->start(std::make_shared<quoravin::clients::catalog::MemorySnapshotStore>(),
                 std::make_shared<quoravin::clients::catalog::ChangeLog>(
                     directory / "log", "s3files", "123456789012/s3files", nullptr,
                     quoravin::clients::catalog::ChangeLog::Options{}));
    quoravin::models::config::LocalNfsConfig provider;
    provider.bind_ip = "127.0.0.1";
    provider.advertised_ipv4 = "127.0.0.1";
    provider.max_cache_bytes = 65536;
    provider.subnets["subnet-0123abcd"] = {
        "vpc-0123abcd", "use1-az1", {{"sg-0123abcd", {"127.0.0.1"}}}};
    store->with_provider(provider, std::make_shared<AllowEveryRole>(), true);
    store->transact([&](s3files::Change& change) {
        s3files::FileSystem fs;
        fs.description = {{"fileSystemId", "fs-1"}, {"roleArn", "arn:aws:iam::1:role/r"}};
        fs.bucket = "b";
        const auto node = [](std::uint64_t inode, bool directory, const char* bytes) {
            s3files::Node made;
            made.inode = inode;
            made.directory = directory;
            made.mode = directory ? 0777 : 0666;
            if (*bytes != '\0') made.bytes = std::make_shared<const quoravin::models::s3files::Blocks>(bytes);
            made.size = directory ? 0 : 3;
            return std::make_shared<const s3files::Node>(made);
        };
        fs.nodes.insert_or_assign("", node(1, true, ""));
        fs.nodes.insert_or_assign("d", node(2, true, ""));
        fs.nodes.insert_or_assign("d/f", node(3, false, "abc"));
        change.put_file_system("fs-1", std::make_shared<const s3files::FileSystem>(fs));
        change.set_next_inode(4);
        change.put_target("fsmt-1",
                          std::make_shared<const json>(
                              json{{"fileSystemId", "fs-1"}, {"subnetId", "subnet-0123abcd"}}));
        return json();
    });
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::shared_ptr<s3files::FileStore> store;
    static int runs = 0;
    if (!store || ++runs % 256 == 0) {
        store.reset();
        store = fuzzed_store();
    }
    s3files::nfs::Export exported("fs-1", "fsmt-1", store, store->synchronizer());
    nfs3::Dispatcher dispatcher(exported, 2049);
    nfs3::RecordAssembler records;
    if (!records.feed(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    while (auto record = records.next()) {
        quoravin::fuzz::sign_handles(*record, exported.handle_key());
        const auto reply = dispatcher.answer(*record);
        if (!reply) return 0;
        if (reply->size() < 12 || reply->compare(0, 4, *record, 0, 4) != 0 ||
            reply->compare(4, 4, std::string_view("\0\0\0\1", 4)) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
