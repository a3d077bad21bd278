// S3 Files over NFS, one run: a synchronisation pass with nothing to do over a prefix of 1,000
// objects in a bucket of 1,000 objects and in one of 100,000 (the rest outside the prefix),
// measured in turns so that a loaded machine weighs on each alike. The pass must stay within
// 1.5 times its cost at 1,000. The READ and WRITE rows through the export in process, with
// the 128 KiB WRITE at 1,000 and 100,000 nodes, live in s3files_nfs_io_rows.hpp (`io_rows`,
// which sets the status). QUORAVIN_BENCH_ONLY, when set, keeps the rows whose name holds its
// text.
//
// With arguments, `s3files_nfs_bench ENDPOINT ACCESS_KEY SECRET_KEY NFS_PORT BUCKET`, it runs
// the wire rows instead against the server bench/s3files_nfs_bench.py started
// (s3files_nfs_wire_rows.hpp): READ and WRITE over libnfs beside signed GetObject and PutObject.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "per_call.hpp"
#include "s3files_nfs_io_rows.hpp"
#include "s3files_nfs_wire_rows.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/backing_objects.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/sync/synchronizer.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/temp_directory.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
namespace fs = std::filesystem;
namespace s3files = services::s3files;

constexpr const char* pass_account = "123456789012";
constexpr int pass_turns = 5;
constexpr int covered_objects = 1'000;

// Allows every role every action.
class PassAllowAll final : public s3files::FilesAuthorizer {
  public:
    void require(std::string_view, std::string_view, std::string_view) const override {}
};

// A bucket of `objects` objects, `covered_objects` of them under "data/", and a file system over
// that prefix after the pass that imported them.
struct Synced {
    Synced(int objects, const fs::path& directory) {
        auto clock = std::make_shared<services::clock::SystemClock>();
        s3 = services::s3::S3::persistent(std::make_shared<services::s3::testing::TestObjects>(),
                                          std::make_shared<services::s3::testing::MemoryCatalog>(),
                                          std::make_shared<services::ids::RandomIds>(), clock);
        s3->bucket_settings().create_bucket_with_acl("fsb", "us-east-1", std::nullopt);
        s3->bucket_settings().put_setting(
            "fsb", "versioning",
            "<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
        for (int n = 0; n < objects; ++n) {
            const auto key = n < covered_objects ? fmt::format("data/d{}/f{}", n / 100, n)
                                                 : fmt::format("other/f{}", n);
            s3->objects().put_object("fsb", key, "hello world", {}, {});
        }
        const std::string name_space = std::string(pass_account) + "/s3files";
        store = std::make_shared<s3files::FileStore>(
            pass_account, std::make_shared<services::s3::S3BackingObjects>(s3), clock,
            std::make_shared<services::ids::SequentialIds>(), name_space);
        s3files::LocalNfsConfig provider;
        provider.bind_ip = "127.0.0.1";
        provider.advertised_ipv4 = "127.0.0.1";
        provider.subnets["subnet-0123abcd"] =
            s3files::LocalSubnet{"vpc-0123abcd", "use1-az1", {{"sg-0123abcd", {"127.0.0.1"}}}};
        fs::create_directories(directory);
        store->start(
            std::make_shared<clients::catalog::MemorySnapshotStore>(),
            std::make_shared<clients::catalog::ChangeLog>(directory, "s3files", name_space, nullptr,
                                                          clients::catalog::ChangeLog::Options{}));
        store->with_provider(provider, std::make_shared<PassAllowAll>(), true);
        store->transact([&](s3files::Change& change) {
            s3files::FileSystem made;
            made.description = {{"fileSystemId", "fs-1"},
                                {"roleArn", "arn:aws:iam::123456789012:role/r"},
                                {"tags", json::array()}};
            made.region = "us-east-1";
            made.bucket = "fsb";
            made.prefix = "data/";
            made.synchronization = {
                {"importDataRules",
                 json::array(
                     {{{"prefix", ""}, {"trigger", "ON_FILE_ACCESS"}, {"sizeLessThan", 1 << 20}}})},
                {"expirationDataRules", json::array({{{"daysAfterLastAccess", 365}}})}};
            s3files::Node root;
            root.inode = 1;
            root.directory = true;
            root.mode = 0777;
            made.nodes.insert_or_assign("", std::make_shared<const s3files::Node>(root));
            change.put_file_system("fs-1", std::make_shared<const s3files::FileSystem>(made));
            return json();
        });
        if (store->synchronizer().synchronize("fs-1") != covered_objects) {
            std::fprintf(stderr, "the first pass did not import every covered object\n");
            std::exit(2);
        }
    }

    std::shared_ptr<services::s3::S3> s3;
    std::shared_ptr<s3files::FileStore> store;
};

bool kept(const std::string& row) {
    const char* only = std::getenv("QUORAVIN_BENCH_ONLY");
    return only == nullptr || row.find(only) != std::string::npos;
}

int pass_rows() {
    const std::string row = "idle pass, 1,000 covered objects";
    if (!kept(row)) return 0;
    const test_support::TempDirectory root;
    const Synced small(covered_objects, root.path() / "small");
    const Synced large(100'000, root.path() / "large");
    const auto [at_small, at_large] = bench::alternated(
        pass_turns, 50, [&](int) { small.store->synchronizer().synchronize("fs-1"); },
        [&](int) { large.store->synchronizer().synchronize("fs-1"); });
    const double ratio = at_large.wall / at_small.wall;
    std::printf("%-44s %12s %12s %8s\n", "bucket of", "1,000", "100,000", "ratio");
    std::printf("%-44s %9.3f ms %9.3f ms %8.2f%s\n", row.c_str(), at_small.wall, at_large.wall,
                ratio, ratio <= 1.5 ? "" : "  (bound 1.5)");
    return ratio <= 1.5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6) return wire_rows(argv[1], argv[2], argv[3], argv[4], argv[5]);
    if (argc != 1) {
        std::fprintf(stderr,
                     "usage: s3files_nfs_bench [ENDPOINT ACCESS_KEY SECRET_KEY NFS_PORT BUCKET]\n");
        return 2;
    }
    int status = pass_rows();
    io_rows(status);
    return status;
}
