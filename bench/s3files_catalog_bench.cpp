// The S3 Files catalog's changes through the request layer's operation table, with a file system of
// 1,000 and one of 100,000 nodes stored: TagResource on the file system and CreateAccessPoint with
// a new root directory (each record durable in the change log), beside a save of the whole
// document, which is what a change would cost if it rewrote the catalog. The two sizes are measured
// in turns within one run, so that a loaded machine weighs on each alike. Prints the cost of each
// call at each size and the ratio: a change at 100,000 nodes must stay within 1.5 times its cost
// at 1,000. QUORAVIN_BENCH_ONLY, when set, keeps the calls whose name holds its text.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "per_call.hpp"
#include "routes/s3files/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3files/file_store.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
namespace fs = std::filesystem;
namespace s3files = services::s3files;

constexpr const char* bench_account = "123456789012";
constexpr int bench_turns = 5;

// A store with one file system of `count` nodes (directories of 100 files), started on the
// change log as the server starts it.
struct Stored {
    Stored(int count, const fs::path& directory) {
        const std::string name_space = std::string(bench_account) + "/s3files";
        store = std::make_shared<s3files::FileStore>(
            bench_account, nullptr, std::make_shared<services::clock::SystemClock>(),
            std::make_shared<services::ids::SequentialIds>(), name_space);
        fs::create_directories(directory);
        store->start(
            std::make_shared<clients::catalog::MemorySnapshotStore>(),
            std::make_shared<clients::catalog::ChangeLog>(directory, "s3files", name_space, nullptr,
                                                          clients::catalog::ChangeLog::Options{}));
        store->transact([&](s3files::Change& change) {
            s3files::FileSystem made;
            made.description = {
                {"fileSystemId", "fs-1"},
                {"ownerId", bench_account},
                {"fileSystemArn", "arn:aws:s3files:us-east-1:123456789012:file-system/fs-1"},
                {"roleArn", "arn:aws:iam::123456789012:role/r"},
                {"tags", json::array()}};
            made.region = "us-east-1";
            made.bucket = "b";
            made.synchronization = json::object();
            std::uint64_t inode = 1;
            const auto add = [&](const std::string& path, bool directory) {
                s3files::Node node;
                node.inode = inode++;
                node.directory = directory;
                node.mode = directory ? 0777 : 0644;
                if (!directory) node.bytes = std::make_shared<const models::s3files::Blocks>("hello world");
                node.size = directory ? 0 : 11;
                node.base = "v1";
                made.nodes.insert_or_assign(path, std::make_shared<const s3files::Node>(node));
            };
            add("", true);
            for (int n = 1; n < count; ++n) {
                if (n % 100 == 1)
                    add(fmt::format("d{}", n / 100), true);
                else
                    add(fmt::format("d{}/f{}", n / 100, n), false);
            }
            change.put_file_system("fs-1", std::make_shared<const s3files::FileSystem>(made));
            change.set_next_inode(inode);
            return json();
        });
        request.region = Region("us-east-1");
        request.service = ServiceName("s3files");
    }

    void call(std::string_view operation, const json& input) const {
        routes::s3files::execute(*store, request, operation, input);
    }

    std::shared_ptr<s3files::FileStore> store;
    AwsRequest request;
};

std::vector<bench::SizedMeasure<Stored>> measures() {
    return {
        {"TagResource", 400,
         [](const Stored& s, int i) {
             s.call("TagResource", {{"resourceId", "fs-1"},
                                    {"tags", {{{"key", "k"}, {"value", fmt::format("v{}", i)}}}}});
         }},
        {"CreateAccessPoint (new directory)", 200,
         [](const Stored& s, int i) {
             static int serial = 0;
             s.call("CreateAccessPoint",
                    {{"fileSystemId", "fs-1"},
                     {"rootDirectory", {{"path", fmt::format("/ap{}/x{}", serial++, i)}}}});
         }},
        {"whole-document text (reference)", 5,
         [](const Stored& s, int) {
             s.store->read([](const s3files::FilesState& state) {
                 return json(models::s3files::state_text(state).size());
             });
         }},
    };
}

}  // namespace

int main() {
    const test_support::TempDirectory root;
    const Stored small(1'000, root.path() / "small");
    const Stored large(100'000, root.path() / "large");
    return bench::compare_sizes("1,000", "100,000", small, large, measures(), bench_turns, 1.5);
}
