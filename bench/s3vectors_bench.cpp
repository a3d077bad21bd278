// VectorStore::execute of CreateIndex, TagResource and a one-vector PutVectors in a catalog
// holding 1,000 and 100,000 stored vectors, seeded through a loaded catalog document: each change
// should cost about the same however many vectors the catalog holds (the 64 MiB limit is counted
// from the records' cached lengths, and a change writes only the records it replaced).
// QueryVectors is an exhaustive scan of every vector of the index (no index structure): its cost
// grows with the index, so its rows (1k, 10k and 100k vectors) report the time per scanned vector
// ("per_vector"), which should stay within 1.5x of the 1k figure, with and without a filter that
// keeps 1% of the vectors. The scan reads the index's flat layout, built by the index record's
// first query (each row's warm-up query); query_after_put pays that build after every change.
// Page 2 of a topK 1000 query is answered from the kept ranking, beside page 1.
// Measured 2026-12-30, RelWithDebInfo, on a shared host (load average 25-50), median of three
// runs, the tree walk of before the flat layout / the flat layout: per scanned vector 100k/1k
// 2.29-2.55 / 0.33-0.39 without a filter and 2.16-2.28 / 0.38-0.41 with one (1k: 48 / 34 us a
// query; 100k: 11.3-12.4 / 1.1-1.3 ms). Load-independent (callgrind, per query inside execute
// divided by the vectors, the fixed cost of a query included, so it falls with the size):
// instructions 327 / 274 at 1k and 207 / 142 at 100k without a filter, 455 / 281 and 302 / 150
// with one; L1 data misses 5.6 / 1.0 and 5.4 / 0.63 without, 6.7 / 0.88 and 6.1 / 0.47 with one
// (at 100k the tree walk's misses reach memory; the flat rows are read in order).
// query_after_put at 100k: 17.2-17.8 / 20.7-22.0 ms (a one-vector put, then the layout's rebuild).
// A change's time is mostly the change log's flush: each put writes one record of about 150 bytes
// and waits for one fdatasync of its segment, whose latency other writes to the same disk set.
// Measured 2027-01-04, Release, beside other builds (load average 8-12): put_one_vector/100000
// read 125 us or 250 us a put by the disk's load, on trees whose instructions (233k a put under
// callgrind), system calls (openat, write, fdatasync, close) and page faults per put are equal;
// compare two trees by those counts, or by times taken when the host is quiet.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "routes/s3vectors/requests.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "services/clock/clock.hpp"
#include "services/s3vectors/vector_store.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;

constexpr const char* bench_account = "123456789012";

// A catalog document of one bucket "seeded" whose index "full" holds `vectors` vectors of 8
// components with a little metadata.
json seeded_document(int vectors) {
    const std::string arn =
        fmt::format("arn:aws:s3vectors:us-east-1:{}:bucket/seeded", bench_account);
    json stored = json::object();
    for (int n = 0; n < vectors; ++n) {
        stored[fmt::format("key-{:06}", n)] = {
            {"data", {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, static_cast<double>(n)}},
            {"metadata", {{"n", n}}}};
    }
    json index{{"arn", arn + "/index/full"},
               {"creation_time", 1800000000.0},
               {"dimension", 8},
               {"distance_metric", "euclidean"},
               {"encryption", {{"sseType", "AES256"}}},
               {"mode", "ENHANCED"},
               {"name", "full"},
               {"non_filterable_keys", json::array()},
               {"tags", json::object()},
               {"vectors", std::move(stored)}};
    json bucket{{"arn", arn},
                {"creation_time", 1800000000.0},
                {"default_index_mode", "ENHANCED"},
                {"encryption", {{"sseType", "AES256"}}},
                {"indexes", {{"full", std::move(index)}}},
                {"name", "seeded"},
                {"policy", nullptr},
                {"region", "us-east-1"},
                {"tags", json::object()}};
    return json{
        {"buckets", {{"us-east-1/seeded", std::move(bucket)}}}, {"format", 1}, {"revision", 1}};
}

struct Seeded {
    std::filesystem::path directory;
    std::shared_ptr<services::s3vectors::VectorStore> store;

    explicit Seeded(int vectors) {
        directory = std::filesystem::temp_directory_path() /
                    fmt::format("quoravin-s3vectors-bench-{}", vectors);
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        auto catalog = std::make_shared<clients::catalog::MemorySnapshotStore>();
        catalog->save(seeded_document(vectors));
        store = std::make_shared<services::s3vectors::VectorStore>(
            bench_account, std::make_shared<services::clock::SystemClock>(),
            std::string(bench_account) + "/s3vectors");
        store->start(catalog, std::make_shared<clients::catalog::ChangeLog>(
                                  directory, "s3vectors", std::string(bench_account) + "/s3vectors",
                                  nullptr, clients::catalog::ChangeLog::Options{}));
    }
    ~Seeded() {
        store.reset();
        std::filesystem::remove_all(directory);
    }
};

AwsRequest request() {
    AwsRequest out;
    out.region = Region("us-east-1");
    out.service = ServiceName("s3vectors");
    return out;
}

void create_index(benchmark::State& state) {
    Seeded seeded(static_cast<int>(state.range(0)));
    const auto call = request();
    int bucket = 0;
    int made = 0;
    for (auto _ : state) {
        if (made % 100 == 0) {
            routes::s3vectors::execute(*seeded.store, call, "CreateVectorBucket",
                                       {{"vectorBucketName", fmt::format("b-{:05}", ++bucket)}});
        }
        benchmark::DoNotOptimize(
            routes::s3vectors::execute(*seeded.store, call, "CreateIndex",
                                       {{"vectorBucketName", fmt::format("b-{:05}", bucket)},
                                        {"indexName", fmt::format("i-{:05}", made++)},
                                        {"dataType", "float32"},
                                        {"dimension", 8},
                                        {"distanceMetric", "cosine"}}));
        if (bucket >= 99) state.SkipWithError("bucket quota reached");
    }
}

void tag_resource(benchmark::State& state) {
    Seeded seeded(static_cast<int>(state.range(0)));
    const auto call = request();
    const std::string arn =
        fmt::format("arn:aws:s3vectors:us-east-1:{}:bucket/seeded/index/full", bench_account);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(routes::s3vectors::execute(
            *seeded.store, call, "TagResource",
            {{"resourceArn", arn}, {"tags", {{"round", std::to_string(n++ % 40)}}}}));
    }
}

void put_one_vector(benchmark::State& state) {
    Seeded seeded(static_cast<int>(state.range(0)));
    const auto call = request();
    int n = 0;
    for (auto _ : state) {
        // Overwrites of a few keys: the index keeps its size.
        benchmark::DoNotOptimize(routes::s3vectors::execute(
            *seeded.store, call, "PutVectors",
            {{"vectorBucketName", "seeded"},
             {"indexName", "full"},
             {"vectors",
              {{{"key", fmt::format("key-{:06}", n % 100)},
                {"data", {{"float32", {1, 2, 3, 4, 5, 6, 7, static_cast<double>(n)}}}}}}}}));
        ++n;
    }
}

// A query whose vector differs on every call, so that each one scans (a repeated query is
// answered from its kept ranking).
json query_members(int n, std::int64_t top_k, std::int64_t filtered_below) {
    json members{{"vectorBucketName", "seeded"},
                 {"indexName", "full"},
                 {"topK", top_k},
                 {"queryVector", {{"float32", {0.5, 1, 1.5, 2, 2.5, 3, 3.5, n % 1000 + 0.25}}}}};
    if (filtered_below > 0) members["filter"] = {{"n", {{"$lt", filtered_below}}}};
    return members;
}

void query_vectors(benchmark::State& state) {
    const auto vectors = static_cast<int>(state.range(0));
    const bool filtered = state.range(1) != 0;
    Seeded seeded(vectors);
    const auto call = request();
    // A first query, apart from the rows: the layout of the index it builds is kept until the
    // index changes.
    routes::s3vectors::execute(*seeded.store, call, "QueryVectors", query_members(-1, 10, 0));
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            routes::s3vectors::execute(*seeded.store, call, "QueryVectors",
                                       query_members(n++, 10, filtered ? vectors / 100 : 0)));
    }
    state.counters["per_vector"] = benchmark::Counter(
        static_cast<double>(vectors),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A one-vector PutVectors and then a query, each round: the query's scan starts from an index
// record that no query has read yet.
void query_after_put(benchmark::State& state) {
    Seeded seeded(static_cast<int>(state.range(0)));
    const auto call = request();
    int n = 0;
    for (auto _ : state) {
        routes::s3vectors::execute(
            *seeded.store, call, "PutVectors",
            {{"vectorBucketName", "seeded"},
             {"indexName", "full"},
             {"vectors",
              {{{"key", fmt::format("key-{:06}", n % 100)},
                {"data", {{"float32", {1, 2, 3, 4, 5, 6, 7, static_cast<double>(n)}}}}}}}});
        benchmark::DoNotOptimize(routes::s3vectors::execute(*seeded.store, call, "QueryVectors",
                                                            query_members(n++, 10, 0)));
    }
}

// Page 1 (a scan) and page 2 (from the kept ranking) of topK 1000 queries.
void query_page(benchmark::State& state) {
    Seeded seeded(static_cast<int>(state.range(0)));
    const auto call = request();
    const bool second = state.range(1) == 2;
    int n = 0;
    for (auto _ : state) {
        auto members = query_members(second ? 0 : n++, 1000, 0);
        if (second) {
            state.PauseTiming();
            const auto first =
                routes::s3vectors::execute(*seeded.store, call, "QueryVectors", members);
            members["nextToken"] = first.at("nextToken");
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(
            routes::s3vectors::execute(*seeded.store, call, "QueryVectors", members));
    }
}

BENCHMARK(create_index)->Arg(1000)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(tag_resource)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(put_one_vector)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(query_vectors)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(query_after_put)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(query_page)->Args({100000, 1})->Args({100000, 2})->Unit(benchmark::kMicrosecond);

// The console rows, and the seconds per iteration of each run by name for the ratios.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    double of(const std::string& name) const {
        const auto found = seconds.find(name);
        return found == seconds.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ratio = [&](const std::string& large, const std::string& small) {
        const double a = reporter.of(large);
        const double b = reporter.of(small);
        return a > 0 && b > 0 ? a / b : 0.0;
    };
    fmt::print("PutVectors of one vector, 100k/1k cost {:.2f} (goal: within 1.5)\n",
               ratio("put_one_vector/100000", "put_one_vector/1000"));
    for (const char* filtered : {"0", "1"}) {
        const auto tenth = ratio(std::string("query_vectors/10000/") + filtered,
                                 std::string("query_vectors/1000/") + filtered);
        const auto total = ratio(std::string("query_vectors/100000/") + filtered,
                                 std::string("query_vectors/1000/") + filtered);
        fmt::print(
            "QueryVectors {}: 100k/1k cost {:.1f} (a scan: about 100), per scanned vector "
            "10k/1k {:.2f}, 100k/1k {:.2f} (goal: within 1.5)\n",
            filtered[0] == '1' ? "with a 1% filter" : "without a filter", total, tenth / 10,
            total / 100);
    }
    fmt::print("QueryVectors topK 1000 at 100k: page 1 {:.0f} us, page 2 {:.0f} us\n",
               reporter.of("query_page/100000/1") * 1e6, reporter.of("query_page/100000/2") * 1e6);
    return 0;
}
