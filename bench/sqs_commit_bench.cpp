// One SQS commit (SendMessage then DeleteMessage on a small queue, and a background tick with
// nothing due) beside a queue holding 1k and 100k messages none of which has expired: the time
// driven work visits only queues with something due, so the cost should not follow the number
// of stored messages. In memory, without a change log.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/service.hpp"

namespace {

using namespace quoravin;
using nlohmann::json;

std::shared_ptr<services::sqs::SqsService> filled(std::size_t count) {
    auto clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
    auto service = std::make_shared<services::sqs::SqsService>(
        "000000000000", clock, std::make_shared<services::ids::RandomIds>(),
        "http://127.0.0.1:4566");
    const auto big = service->execute("us-east-1", "CreateQueue", {{"QueueName", "big"}})
                         ["QueueUrl"];
    service->execute("us-east-1", "CreateQueue", {{"QueueName", "small"}});
    for (std::size_t first = 0; first < count; first += 10) {
        json entries = json::array();
        for (std::size_t i = first; i < std::min(count, first + 10); ++i) {
            entries.push_back({{"Id", "m" + std::to_string(i - first)},
                               {"MessageBody", std::string(256, 'm')}});
        }
        service->execute("us-east-1", "SendMessageBatch", {{"QueueUrl", big}, {"Entries", entries}});
        clock->advance(std::chrono::milliseconds(1));
    }
    return service;
}

void BM_SendAndDeleteBesideAFullQueue(benchmark::State& state) {
    auto service = filled(static_cast<std::size_t>(state.range(0)));
    const auto url = service->execute("us-east-1", "GetQueueUrl", {{"QueueName", "small"}})
                         ["QueueUrl"];
    for (auto _ : state) {
        service->execute("us-east-1", "SendMessage", {{"QueueUrl", url}, {"MessageBody", "x"}});
        const auto got = service->execute("us-east-1", "ReceiveMessage", {{"QueueUrl", url}});
        service->execute("us-east-1", "DeleteMessage",
                         {{"QueueUrl", url},
                          {"ReceiptHandle", got["Messages"][0]["ReceiptHandle"]}});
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

}  // namespace

BENCHMARK_MAIN();
