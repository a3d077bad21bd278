// One SQS commit (SendMessage then DeleteMessage on a small queue, and a background tick with
// nothing due) beside a queue holding 1k and 100k messages none of which has expired: the time
// driven work visits only queues with something due, so the cost should not follow the number
// of stored messages. In memory, without a change log.
//
// Then the round of the load generator's single mode (a 256-byte body with two attributes sent,
// the oldest message received with all its attributes, deleted) on a queue of 1k and 100k
// messages: in memory, and through a change log whose files discard every byte, from one thread
// and from eight (process CPU per round; the state lock is what eight threads share).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/log_files.hpp"
#include "routes/sqs/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/memory_snapshot_store.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;

// `operation` on its JSON form, decoded as the request layer decodes a JSON protocol body (the
// decoded input, which shares the form, lives only for the call).
json execute(services::sqs::Sqs& service, std::string_view region, std::string_view operation,
             const json& input) {
    const std::shared_ptr<const json> form(std::shared_ptr<const json>(), &input);
    return service.execute(region, *routes::sqs::request_of(operation, form));
}

std::shared_ptr<services::sqs::Sqs> filled(std::size_t count) {
    auto clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
    auto service = std::make_shared<services::sqs::Sqs>(
        "000000000000", clock, std::make_shared<services::ids::RandomIds>(),
        "http://127.0.0.1:4566");
    const auto big =
        execute(*service, "us-east-1", "CreateQueue", {{"QueueName", "big"}})["QueueUrl"];
    execute(*service, "us-east-1", "CreateQueue", {{"QueueName", "small"}});
    for (std::size_t first = 0; first < count; first += 10) {
        json entries = json::array();
        for (std::size_t i = first; i < std::min(count, first + 10); ++i) {
            entries.push_back({{"Id", "m" + std::to_string(i - first)},
                               {"MessageBody", std::string(256, 'm')}});
        }
        execute(*service, "us-east-1", "SendMessageBatch",
                {{"QueueUrl", big}, {"Entries", entries}});
        clock->advance(std::chrono::milliseconds(1));
    }
    return service;
}

void BM_SendAndDeleteBesideAFullQueue(benchmark::State& state) {
    auto service = filled(static_cast<std::size_t>(state.range(0)));
    const auto url =
        execute(*service, "us-east-1", "GetQueueUrl", {{"QueueName", "small"}})["QueueUrl"];
    for (auto _ : state) {
        execute(*service, "us-east-1", "SendMessage", {{"QueueUrl", url}, {"MessageBody", "x"}});
        const auto got = execute(*service, "us-east-1", "ReceiveMessage", {{"QueueUrl", url}});
        execute(*service, "us-east-1", "DeleteMessage",
                {{"QueueUrl", url}, {"ReceiptHandle", got["Messages"][0]["ReceiptHandle"]}});
    }
    state.counters["stored"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SendAndDeleteBesideAFullQueue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_TickWithNothingDue(benchmark::State& state) {
    auto service = filled(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) service->background_round();
    state.counters["stored"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TickWithNothingDue)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Log files that keep nothing: every write and flush succeeds at once.
class DiscardedFiles final : public clients::catalog::LogFiles {
  public:
    int create(const std::filesystem::path&) override { return 1000; }
    int open_for_sync(const std::filesystem::path&) override { return 1001; }
    bool write(int, std::string_view) override { return true; }
    bool sync(int) override { return true; }
    bool truncate(int, std::uint64_t) override { return true; }
    void close(int) override {}
    bool remove(const std::filesystem::path&) override { return true; }
    bool sync_directory(const std::filesystem::path&) override { return true; }
};

const json round_attributes{{"kind", {{"DataType", "String"}, {"StringValue", "order"}}},
                            {"size", {{"DataType", "Number"}, {"StringValue", "256"}}}};

// A service (logged or not) with the queue "depth" holding `count` such messages.
struct Rounds {
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::filesystem::path directory;
    std::shared_ptr<services::sqs::Sqs> service;
    json url;

    Rounds(std::size_t count, bool logged) {
        service = std::make_shared<services::sqs::Sqs>("000000000000", clock,
                                                       std::make_shared<services::ids::RandomIds>(),
                                                       "http://127.0.0.1:4566");
        if (logged) {
            char pattern[] = "/tmp/sqs_commit_bench.XXXXXX";
            directory = ::mkdtemp(pattern);
            service->with_store(
                std::make_shared<clients::catalog::MemorySnapshotStore>(),
                std::make_shared<clients::catalog::ChangeLog>(
                    directory, "sqs", "000000000000/sqs", nullptr,
                    clients::catalog::ChangeLog::Options{}, std::make_shared<DiscardedFiles>()));
        }
        url = execute(*service, "us-east-1", "CreateQueue", {{"QueueName", "depth"}})["QueueUrl"];
        for (std::size_t first = 0; first < count; first += 10) {
            json entries = json::array();
            for (std::size_t i = first; i < std::min(count, first + 10); ++i) {
                entries.push_back({{"Id", "m" + std::to_string(i - first)},
                                   {"MessageBody", std::string(256, 'm')},
                                   {"MessageAttributes", round_attributes}});
            }
            execute(*service, "us-east-1", "SendMessageBatch",
                    {{"QueueUrl", url}, {"Entries", entries}});
        }
        clock->advance(std::chrono::milliseconds(1));
    }
    ~Rounds() {
        service.reset();
        if (!directory.empty()) std::filesystem::remove_all(directory);
    }

    void round() {
        execute(*service, "us-east-1", "SendMessage",
                {{"QueueUrl", url},
                 {"MessageBody", std::string(256, 'm')},
                 {"MessageAttributes", round_attributes}});
        const auto got = execute(
            *service, "us-east-1", "ReceiveMessage",
            {{"QueueUrl", url}, {"MessageAttributeNames", {"All"}}, {"VisibilityTimeout", 30}});
        if (!got.contains("Messages")) return;
        execute(*service, "us-east-1", "DeleteMessage",
                {{"QueueUrl", url}, {"ReceiptHandle", got["Messages"][0]["ReceiptHandle"]}});
    }
};

void BM_SingleMessageRound(benchmark::State& state) {
    Rounds rounds(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) rounds.round();
    state.counters["stored"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SingleMessageRound)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// A fixed number of rounds, for counting cycles and instructions per round under a profiler.
BENCHMARK(BM_SingleMessageRound)
    ->Name("BM_SingleMessageRoundCounted")
    ->Arg(1000)
    ->Iterations(40000)
    ->Unit(benchmark::kMicrosecond);

std::unique_ptr<Rounds> shared_rounds;

void BM_SingleMessageRoundLogged(benchmark::State& state) {
    if (state.thread_index() == 0) {
        shared_rounds = std::make_unique<Rounds>(static_cast<std::size_t>(state.range(0)), true);
    }
    for (auto _ : state) shared_rounds->round();
    if (state.thread_index() == 0) {
        state.counters["stored"] = static_cast<double>(state.range(0));
        shared_rounds.reset();
    }
}
BENCHMARK(BM_SingleMessageRoundLogged)
    ->Arg(1000)
    ->Arg(100000)
    ->Threads(1)
    ->Threads(8)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
