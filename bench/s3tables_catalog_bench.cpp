// The S3 Tables catalog's changes through `TableStore::execute`, with a table bucket of 1,000
// and one of 100,000 namespaces stored: CreateNamespace and TagResource on the bucket (each
// record durable in the change log), beside a render of the whole document, which is what a
// change would cost if it compared and saved the catalog whole. The two sizes are measured in
// turns within one run, so that a loaded machine weighs on each alike. Prints the cost of each
// call at each size and the ratio: a change at 100,000 namespaces must stay within 1.5 times its
// cost at 1,000. QUORAVIN_BENCH_ONLY, when set, keeps the calls whose name holds its text.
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
#include "clients/catalog/memory_snapshot_store.hpp"
#include "per_call.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3tables/table_store.hpp"
#include "test_support/temp_directory.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;
namespace fs = std::filesystem;
namespace s3tables = services::s3tables;

constexpr const char* tables_bench_account = "123456789012";
constexpr const char* tables_bench_bucket = "arn:aws:s3tables:us-east-1:123456789012:bucket/demo";
constexpr int tables_bench_turns = 5;

// A store with one table bucket of `count` namespaces, started on the change log as the server
// starts it.
struct Stored {
    Stored(int count, const fs::path& directory) {
        const std::string name_space = std::string(tables_bench_account) + "/s3tables";
        store = std::make_shared<s3tables::TableStore>(
            tables_bench_account, nullptr, std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::SystemClock>(), name_space);
        fs::create_directories(directory);
        store->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory, "s3tables", name_space, nullptr,
                         clients::catalog::ChangeLog::Options{}));
        store->transact([&](s3tables::Change& change) {
            auto bucket = std::make_shared<s3tables::TableBucket>();
            bucket->name = "demo";
            bucket->arn = tables_bench_bucket;
            bucket->region = "us-east-1";
            bucket->id = "00000000-0000-4000-8000-000000000001";
            bucket->warehouse = "tables-00000000000040008000000000000001";
            bucket->created = "2024-01-01T00:00:00+00:00";
            bucket->encryption = {{"sseAlgorithm", "AES256"}};
            bucket->storage_class = {{"storageClass", "STANDARD"}};
            change.put_bucket(bucket->arn, bucket);
            for (int n = 0; n < count; ++n) {
                change.put_namespace(
                    bucket->arn, fmt::format("stored_{:06}", n),
                    s3tables::Namespace{fmt::format("00000000-0000-4000-8000-{:012}", n),
                                        "2024-01-01T00:00:00+00:00"});
            }
            return json();
        });
    }

    void call(std::string_view operation, const json& input) const {
        store->execute("us-east-1", operation, input);
    }

    std::shared_ptr<s3tables::TableStore> store;
};

std::vector<bench::SizedMeasure<Stored>> measures() {
    return {
        {"CreateNamespace", 300,
         [](const Stored& s, int i) {
             static int serial = 0;
             s.call("CreateNamespace", {{"tableBucketARN", tables_bench_bucket},
                                        {"namespace", {fmt::format("made_{}_{}", serial++, i)}}});
         }},
        {"TagResource", 300,
         [](const Stored& s, int i) {
             s.call("TagResource", {{"resourceArn", tables_bench_bucket},
                                    {"tags", {{"k", fmt::format("v{}", i)}}}});
         }},
        {"whole-document text (reference)", 5,
         [](const Stored& s, int) {
             s.store->read([](const s3tables::TableCatalog& catalog) {
                 return json(models::s3tables::catalog_json(catalog).dump().size());
             });
         }},
    };
}

}  // namespace

int main() {
    const test_support::TempDirectory root;
    const Stored small(1'000, root.path() / "small");
    const Stored large(100'000, root.path() / "large");
    return bench::compare_sizes("1,000", "100,000", small, large, measures(), tables_bench_turns,
                                1.5);
}
