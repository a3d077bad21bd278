// DynamoDB Streams in the table state: a put (validate, admit, commit) of a 1 KB item on a table
// of 10k items without a stream, with a NEW_AND_OLD_IMAGES stream that keeps every record of the
// run, and with one written for more than a day (each put lets the oldest record go), from 1 and
// 8 threads; and
// a read of 1000 records from the middle of a shard of 1k and of 100k records. After the runs it
// prints the cost of a put with a stream over one without, and of a read at 100k over one at 1k.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "services/dynamodb/streams/streams.hpp"
#include "services/dynamodb/table_state/table_state.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/validation/validation.hpp"
#include "test_support/ddb_table_state.hpp"

namespace {

using namespace quoravin::test_support::ddb;
namespace streams = quoravin::services::dynamodb::streams;
namespace clock = quoravin::services::clock;
using quoravin::models::dynamodb::DynamoDbLimits;
using quoravin::models::dynamodb::streams::StreamViewType;
using quoravin::models::dynamodb::ttl::WriteOrigin;
using quoravin::services::dynamodb::footprint::Footprint;
using quoravin::services::dynamodb::table_state::Table;
using quoravin::services::dynamodb::table_state::TableState;
namespace validation = quoravin::services::dynamodb::validation;

constexpr std::int64_t table_items = 10000;

// The host's time, `stride` further on at every reading. With a stride of ten seconds a run of
// puts passes through rotations and trimming as a day of writes would: its stream holds 8640
// records and every put lets the oldest go, as a table written for more than a day does. With no
// stride every record of the run stays.
class StridingClock final : public clock::Clock {
  public:
    explicit StridingClock(std::chrono::seconds stride) : stride_(stride) {}
    clock::WallTime now() const override {
        const auto step = readings_.fetch_add(1, std::memory_order_relaxed);
        return clock::WallTime(std::chrono::system_clock::now().time_since_epoch()) +
               stride_ * static_cast<std::int64_t>(step);
    }
    std::chrono::nanoseconds monotonic_now() const override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }

  private:
    std::chrono::seconds stride_;
    mutable std::atomic<std::uint64_t> readings_{0};
};

// Put's argument: the table it writes.
enum Stream : int { None = 0, Kept = 1, DayLong = 2 };

std::string title_of(std::int64_t i) { return fmt::format("title-{:06}", i); }
std::string artist_of(std::int64_t i) { return fmt::format("artist-{:04}", i % 1000); }

Item item_of(std::int64_t i, int version) {
    auto item = song(artist_of(i), title_of(i));
    item["Price"] = n(fmt::format("{}.{}", i % 100, version % 100));
    item["Body"] = s(std::string(1024 - 60, 'b'));
    return item;
}

quoravin::models::dynamodb::streams::LatestStream stream_of(const std::string& table_arn) {
    auto latest = quoravin::services::dynamodb::tables::new_stream(
        table_arn, true, StreamViewType::NEW_AND_OLD_IMAGES, clock::SystemClock().now());
    return *latest;
}

std::shared_ptr<Table> table_with(Stream stream) {
    static std::mutex mutex;
    static std::map<Stream, std::shared_ptr<Table>> tables;
    std::lock_guard lock(mutex);
    auto& table = tables[stream];
    if (!table) {
        static const auto footprint = std::make_shared<Footprint>(UINT64_MAX);
        auto description = music_table(false);
        description.region = quoravin::Region("us-east-1");
        description.arn += fmt::format("-{}", static_cast<int>(stream));
        table = std::make_shared<Table>(TableState(description, {}, footprint));
        auto locked = table->lock();
        for (std::int64_t i = 0; i < table_items; ++i) {
            locked->commit(key(artist_of(i), title_of(i)), stored(item_of(i, 0)), WriteOrigin::User);
        }
        if (stream != None) {
            static std::vector<std::shared_ptr<streams::Streams>> registries;
            registries.push_back(std::make_shared<streams::Streams>(std::make_shared<StridingClock>(
                std::chrono::seconds(stream == DayLong ? 10 : 0))));
            locked->stream = registries.back()->open(description, stream_of(description.arn));
        }
    }
    return table;
}

void Put(benchmark::State& state) {
    auto table = table_with(static_cast<Stream>(state.range(0)));
    const DynamoDbLimits limits;
    std::mt19937_64 random(state.thread_index() + 1);
    int version = 1;
    for (auto _ : state) {
        const auto i = static_cast<std::int64_t>(random() % table_items);
        const auto item = stored(item_of(i, ++version));
        auto locked = table->lock();
        auto item_key = validation::stored_item(locked->description.key_schema, *item, limits);
        locked->admit(item_key, item, limits);
        benchmark::DoNotOptimize(locked->commit(std::move(item_key), item, WriteOrigin::User));
    }
    state.SetItemsProcessed(state.iterations());
}

// A log of `records` records of about 400 bytes, all in its first shard (its clock stands).
struct FilledLog {
    streams::log::SharedLog log;
    std::string shard;
    std::uint64_t first = 0;
};

const FilledLog& log_of(std::int64_t records) {
    static std::mutex mutex;
    static std::map<std::int64_t, FilledLog> logs;
    std::lock_guard lock(mutex);
    auto& filled = logs[records];
    if (!filled.log) {
        const auto standing = std::make_shared<clock::ManualClock>(clock::SystemClock().now());
        streams::Streams registry(standing);
        auto description = music_table(false);
        description.region = quoravin::Region("us-east-1");
        description.arn += fmt::format("-{}", records);
        auto handle = registry.open(description, stream_of(description.arn));
        for (std::int64_t i = 0; i < records; ++i) {
            auto item = song(artist_of(i), title_of(i));
            item["Body"] = s(std::string(300, 'b'));
            handle.record(quoravin::models::dynamodb::Change{
                nullptr, stored(std::move(item)), key(artist_of(i), title_of(i)), WriteOrigin::User});
        }
        filled.log = handle.log();
        const auto locked = streams::log::lock(filled.log);
        filled.shard = locked->shards.front().id;
        filled.first = locked->shards.front().starting;
    }
    return filled;
}

void Read(benchmark::State& state) {
    const auto records = state.range(0);
    const auto& filled = log_of(records);
    // The 1000 records in the middle of the shard (the whole of a shard of 1000).
    const auto after = filled.first + static_cast<std::uint64_t>((records - 1000) / 2);
    for (auto _ : state) {
        auto read = streams::log::lock(filled.log)->read(filled.shard, 1000, after, 1 << 20);
        if (read.records.size() != 1000) state.SkipWithError("short read");
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// Fixed counts, since a stream that keeps its records grows with the run.
BENCHMARK(Put)->ArgName("stream")->Arg(None)->Arg(Kept)->Arg(DayLong)->Threads(1)->Iterations(100000)->UseRealTime();
BENCHMARK(Put)->ArgName("stream")->Arg(None)->Arg(Kept)->Arg(DayLong)->Threads(8)->Iterations(20000)->UseRealTime();
BENCHMARK(Read)->Arg(1000)->Arg(100000)->Threads(1)->UseRealTime();

// CPU time per operation of every run by name. Cost ratios use CPU time, which a loaded machine
// distorts less than wall time.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found != run.counters.end()) rates[run.benchmark_name()] = found->second.value;
            cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> rates;
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const auto of = [](const std::map<std::string, double>& values, const std::string& name) {
        auto found = values.find(name);
        return found == values.end() ? 0.0 : found->second;
    };
    const auto ratio = [](double over, double under) { return under > 0 ? over / under : 0.0; };
    fmt::print("\n{:<12} {:>12} {:>14} {:>8} {:>16} {:>8}\n", "put of 1 KB", "no stream/s",
               "kept stream/s", "cost", "day-long/s", "cost");
    for (const std::string threads : {"1", "8"}) {
        const auto name = [&](int stream) {
            return fmt::format("Put/stream:{}/iterations:{}/real_time/threads:{}", stream,
                               threads == "1" ? 100000 : 20000, threads);
        };
        // One thread: CPU time per put. Eight take turns on the table's lock: wall time.
        const auto cost = [&](int stream) {
            return threads == "1" ? of(collector.cpu, name(stream))
                                  : ratio(1, of(collector.rates, name(stream)));
        };
        fmt::print("{:<12} {:>12.0f} {:>14.0f} {:>7.2f}x {:>16.0f} {:>7.2f}x\n",
                   threads + " thread(s)", of(collector.rates, name(None)),
                   of(collector.rates, name(Kept)), ratio(cost(Kept), cost(None)),
                   of(collector.rates, name(DayLong)), ratio(cost(DayLong), cost(None)));
    }
    const auto small = "Read/1000/real_time/threads:1";
    const auto large = "Read/100000/real_time/threads:1";
    fmt::print("read of 1000 records: {:.0f} records/s at 1k, {:.0f} at 100k; 100k/1k cost "
               "{:.2f}x\n",
               of(collector.rates, small), of(collector.rates, large),
               ratio(of(collector.cpu, large), of(collector.cpu, small)));
    benchmark::Shutdown();
    return 0;
}
