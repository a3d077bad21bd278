// Feeds arbitrary JSON inputs to every S3 Files operation through `FileStore::execute`, on a store
// that holds one file system and one access point: the first byte picks the operation, the rest
// is the input. Every answer is a JSON value or an AwsError; any other exception, a crash or a
// state that no longer passes the load's checks is a finding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/s3files/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3files/file_store.hpp"

namespace {

using namespace quoravin;
namespace s3files = services::s3files;

// The first input byte modulo 22 indexes this list, so order and length decide which operation a
// saved input replays. Adding, removing or moving a name changes what existing inputs exercise.
// The last name is there to reach the answer for an unknown operation.
constexpr std::array<std::string_view, 22> fuzz_operations{"CreateFileSystem",
                                                           "GetFileSystem",
                                                           "ListFileSystems",
                                                           "DeleteFileSystem",
                                                           "CreateAccessPoint",
                                                           "GetAccessPoint",
                                                           "ListAccessPoints",
                                                           "DeleteAccessPoint",
                                                           "CreateMountTarget",
                                                           "GetMountTarget",
                                                           "ListMountTargets",
                                                           "UpdateMountTarget",
                                                           "DeleteMountTarget",
                                                           "PutFileSystemPolicy",
                                                           "GetFileSystemPolicy",
                                                           "DeleteFileSystemPolicy",
                                                           "TagResource",
                                                           "UntagResource",
                                                           "ListTagsForResource",
                                                           "GetSynchronizationConfiguration",
                                                           "PutSynchronizationConfiguration",
                                                           "NoSuchOperation"};

// The store is built on the first call and shared by every later input in the process, so what one
// input creates or deletes is still there for the next. A finding may therefore need the inputs
// before it to reproduce.
s3files::FileStore& fuzz_store() {
    static const auto made = [] {
        // A manual clock and sequential ids keep time and generated names from varying between
        // runs.
        auto store = std::make_shared<s3files::FileStore>(
            "123456789012", nullptr,
            std::make_shared<services::clock::ManualClock>(
                services::clock::WallTime(std::chrono::seconds(1'700'000'000))),
            std::make_shared<services::ids::SequentialIds>(), "123456789012/s3files");
        store->transact([](s3files::Change& change) {
            s3files::FileSystem fs;
            fs.description = {
                {"fileSystemId", "fs-1"},
                {"ownerId", "123456789012"},
                {"fileSystemArn", "arn:aws:s3files:us-east-1:123456789012:file-system/fs-1"},
                {"roleArn", "arn:aws:iam::123456789012:role/r"},
                {"tags", nlohmann::json::array()}};
            fs.region = "us-east-1";
            fs.synchronization = nlohmann::json::object();
            s3files::Node root;
            root.inode = 1;
            root.directory = true;
            root.mode = 0777;
            fs.nodes.insert_or_assign("", std::make_shared<const s3files::Node>(root));
            // The key matches the fileSystemId and the end of the ARN above, so an input that
            // names fs-1 can reach this entry.
            change.put_file_system("fs-1", std::make_shared<const s3files::FileSystem>(fs));
            return nlohmann::json();
        });
        return store;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The operation and region both come from data[0], so an empty input has nothing to select
    // with.
    if (size == 0) return 0;
    const auto operation = fuzz_operations[data[0] % fuzz_operations.size()];
    nlohmann::json input;
    try {
        input = models::json::parse(
            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::exception&) {
        // Text that does not parse ends the run before the store is touched, so only parsed JSON
        // reaches an operation.
        return 0;
    }
    AwsRequest request;
    // The top bit of the same byte picks the region. Byte 0 gives CreateFileSystem in us-east-1,
    // where the seeded file system lives; byte 128 gives index 18, ListTagsForResource, in
    // us-west-2.
    request.region = Region(data[0] & 0x80 ? "us-west-2" : "us-east-1");
    request.service = ServiceName("s3files");
    auto& store = fuzz_store();
    try {
        // Only AwsError is caught, as a normal refusal. Any other exception leaves the function
        // and stops the fuzzer.
        routes::s3files::execute(store, request, operation, input);
    } catch (const AwsError&) {
    }
    // This runs after refusals as well as successes, so a refused call that left a partial change
    // is noticed at once. It stands outside the try, so even an AwsError thrown here escapes.
    store.validate_state();
    return 0;
}
