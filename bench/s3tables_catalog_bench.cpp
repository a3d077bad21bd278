// The S3 Tables catalog's changes through the request layer's operation table, with a table bucket
// of 1,000 and one of 100,000 namespaces stored: CreateNamespace and TagResource on the bucket
// (each record durable in the change log), beside a render of the whole document, which is what a
// change would cost if it compared and saved the catalog whole. The two sizes are measured in
// turns within one run, so that a loaded machine weighs on each alike. Prints the cost of each
// call at each size and the ratio: a change at 100,000 namespaces must stay within 1.5 times its
// cost at 1,000. The table calls, GetTable and UpdateTableMetadataLocation (which reads the new
// and the current metadata file through S3), run the same way at 1,000 tables (one bucket) and
// 50,000 (50 buckets of 1,000: 100,000 tables with their metadata locations would pass the
// catalog's 64 MiB). The worker's pass with nothing due runs at the same two sizes, and a pass
// over 10 and over 1,000 replicated tables that have not changed since the last pass compares
// its cost per table. QUORAVIN_BENCH_ONLY, when set, keeps the calls whose name holds its text.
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
#include "routes/s3tables/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/table_warehouses.hpp"
#include "services/s3tables/metadata_files.hpp"
#include "services/s3tables/table_store.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/s3_fakes.hpp"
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
        routes::s3tables::execute(*store, "us-east-1", operation, input);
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

// A store over an S3 service in memory with `buckets` table buckets of 1,000 tables each; the
// table "ns/target" of the first has a metadata file, and two more files of it are stored for
// the commits to alternate between.
struct TablesStored {
    TablesStored(int buckets, const fs::path& directory) {
        const std::string name_space = std::string(tables_bench_account) + "/s3tables";
        auto ids = std::make_shared<services::ids::SequentialIds>();
        auto clock = std::make_shared<services::clock::SystemClock>();
        s3 = services::s3::S3::persistent(std::make_shared<services::s3::testing::TestObjects>(),
                                          std::make_shared<services::s3::testing::MemoryCatalog>(),
                                          ids, clock);
        store = std::make_shared<s3tables::TableStore>(
            tables_bench_account, std::make_shared<services::s3::S3TableWarehouses>(s3), ids, clock,
            name_space);
        fs::create_directories(directory);
        store->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory, "s3tables", name_space, nullptr,
                         clients::catalog::ChangeLog::Options{}));
        for (int b = 0; b < buckets; ++b) {
            const auto name = fmt::format("bucket-{:03}", b);
            const auto arn = "arn:aws:s3tables:us-east-1:123456789012:bucket/" + name;
            if (b == 0) first = arn;
            routes::s3tables::execute(*store, "us-east-1", "CreateTableBucket", {{"name", name}});
            routes::s3tables::execute(*store, "us-east-1", "CreateNamespace",
                                      {{"tableBucketARN", arn}, {"namespace", {"ns"}}});
            store->transact([&](s3tables::Change& change) {
                const auto bucket = change.bucket(arn);
                for (int n = 0; n < (b == 0 ? 999 : 1000); ++n) {
                    auto table = std::make_shared<s3tables::Table>();
                    table->id = fmt::format("00000000-0000-4000-8000-{:06}{:06}", b, n);
                    table->arn = arn + "/table/" + table->id;
                    table->name_space = "ns";
                    table->name = fmt::format("stored_{:06}", n);
                    table->created = table->modified = "2024-01-01T00:00:00+00:00";
                    table->version = table->id;
                    table->warehouse = "s3://" + bucket->warehouse + "/" + table->id;
                    change.put_table(arn, "ns/" + table->name, table);
                }
                return json();
            });
        }
        const json schema = {
            {"iceberg", {{"schema", {{"fields", {{{"name", "id"}, {"type", "long"}}}}}}}}};
        token = routes::s3tables::execute(*store, "us-east-1", "CreateTable",
                                          {{"tableBucketARN", first},
                                           {"namespace", "ns"},
                                           {"name", "target"},
                                           {"format", "ICEBERG"},
                                           {"metadata", schema}})
                    .at("versionToken")
                    .get<std::string>();
        const auto table = store->read([&](const s3tables::TableCatalog& catalog) {
            return models::s3tables::table_json(*catalog.buckets.at(first)->tables.at("ns/target"));
        });
        const auto record = models::s3tables::read_table(table);
        const auto document = store->metadata_files().read_metadata(*record.metadata, record);
        for (int n = 0; n < 2; ++n) files.push_back(store->metadata_files().write_metadata(record, document));
    }

    void call(std::string_view operation, const json& input) const {
        routes::s3tables::execute(*store, "us-east-1", operation, input);
    }

    std::shared_ptr<services::s3::S3> s3;
    std::shared_ptr<s3tables::TableStore> store;
    std::string first;
    std::vector<std::string> files;
    mutable std::string token;
};

std::vector<bench::SizedMeasure<TablesStored>> table_measures() {
    return {
        {"GetTable", 300,
         [](const TablesStored& s, int i) {
             s.call("GetTable", {{"tableBucketARN", s.first},
                                 {"namespace", "ns"},
                                 {"name", fmt::format("stored_{:06}", (i * 37) % 999)}});
         }},
        {"worker pass, nothing due", 300,
         [](const TablesStored& s, int) { s.store->run_pending(); }},
        {"UpdateTableMetadataLocation", 300,
         [](const TablesStored& s, int i) {
             s.token =
                 routes::s3tables::execute(*s.store, "us-east-1", "UpdateTableMetadataLocation",
                                           {{"tableBucketARN", s.first},
                                            {"namespace", "ns"},
                                            {"name", "target"},
                                            {"versionToken", s.token},
                                            {"metadataLocation", s.files[i % 2]}})
                     .at("versionToken")
                     .get<std::string>();
         }},
    };
}

// Lets every replication role act.
class BenchJudge final : public s3tables::ReplicationAuthorizer {
  public:
    void authorize(std::string_view, std::string_view, std::string_view) const override {}
};

// A source bucket of `count` tables with metadata locations replicated into a second bucket,
// after the pass that made the replicas; each step runs 1,000 / `count` passes, so that both
// sizes weigh the same number of replicated tables.
struct ReplicatedStored {
    ReplicatedStored(int count, const fs::path& directory) : passes(1000 / count) {
        const std::string name_space = std::string(tables_bench_account) + "/s3tables";
        store = std::make_shared<s3tables::TableStore>(
            tables_bench_account, nullptr, std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::SystemClock>(), name_space);
        store->with_replication_authorizer(std::make_shared<BenchJudge>());
        fs::create_directories(directory);
        store->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                     std::make_shared<clients::catalog::ChangeLog>(
                         directory, "s3tables", name_space, nullptr,
                         clients::catalog::ChangeLog::Options{}));
        const std::string source = "arn:aws:s3tables:us-east-1:123456789012:bucket/source";
        const std::string target = "arn:aws:s3tables:us-east-1:123456789012:bucket/target";
        store->transact([&](s3tables::Change& change) {
            for (const auto& arn : {source, target}) {
                auto bucket = std::make_shared<s3tables::TableBucket>();
                bucket->name = arn.substr(arn.rfind('/') + 1);
                bucket->arn = arn;
                bucket->region = "us-east-1";
                bucket->id =
                    "00000000-0000-4000-8000-00000000000" + std::string(arn == source ? "1" : "2");
                bucket->warehouse = "tables-0000000000004000800000000000000" +
                                    std::string(arn == source ? "1" : "2");
                bucket->created = "2024-01-01T00:00:00+00:00";
                if (arn == source) {
                    bucket->replication = models::s3tables::Replication{
                        "00000000-0000-4000-8000-0000000000aa",
                        {{"role", "arn:aws:iam::123456789012:role/replicator"},
                         {"rules",
                          {{{"destinations", {{{"destinationTableBucketARN", target}}}}}}}},
                        {}};
                }
                change.put_bucket(arn, bucket);
            }
            change.put_namespace(source, "ns",
                                 s3tables::Namespace{"00000000-0000-4000-8000-000000000099",
                                                     "2024-01-01T00:00:00+00:00"});
            for (int n = 0; n < count; ++n) {
                auto table = std::make_shared<s3tables::Table>();
                table->id = fmt::format("00000000-0000-4000-8000-{:012}", n);
                table->arn = source + "/table/" + table->id;
                table->name_space = "ns";
                table->name = fmt::format("stored_{:06}", n);
                table->created = table->modified = "2024-01-01T00:00:00+00:00";
                table->version = table->id;
                table->warehouse = "s3://tables-00000000000040008000000000000001/" + table->id;
                table->metadata = table->warehouse + "/metadata/first.metadata.json";
                change.put_table(source, "ns/" + table->name, table);
            }
            return json();
        });
        store->run_pending();
    }

    std::shared_ptr<s3tables::TableStore> store;
    int passes;
};

std::vector<bench::SizedMeasure<ReplicatedStored>> replicated_measures() {
    return {
        {"worker pass, 1,000 replicated tables unchanged", 3, [](const ReplicatedStored& s, int) {
             for (int n = 0; n < s.passes; ++n) s.store->run_pending();
         }}};
}

}  // namespace

int main() {
    const test_support::TempDirectory root;
    const Stored small(1'000, root.path() / "small");
    const Stored large(100'000, root.path() / "large");
    const int namespaces =
        bench::compare_sizes("1,000", "100,000", small, large, measures(), tables_bench_turns, 1.5);
    int tables = 0;
    try {
        const TablesStored few(1, root.path() / "few-tables");
        const TablesStored many(50, root.path() / "many-tables");
        tables = bench::compare_sizes("1,000 tables", "50,000 tables", few, many, table_measures(),
                                      tables_bench_turns, 1.5);
    } catch (const models::error::AwsError& error) {
        std::printf("tables not measured: %s\n", error.to_string().c_str());
        tables = 1;
    }
    const ReplicatedStored ten(10, root.path() / "ten-replicated");
    const ReplicatedStored thousand(1000, root.path() / "thousand-replicated");
    const int replicated = bench::compare_sizes("10 a pass", "1,000 a pass", ten, thousand,
                                                replicated_measures(), tables_bench_turns, 1.5);
    return namespaces != 0 || tables != 0 || replicated != 0 ? 1 : 0;
}
