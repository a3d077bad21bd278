// The admission of a change (Journal::admit_change, before the call runs) on a journal holding
// N records of changes still owed to a sink: with room left, the room reserved and let go of;
// with the journal full of them, the refusal. Its cost should not grow with N.
//   build-bench/bench/journal_admission_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "models/error.hpp"
#include "services/observability/journal/journal.hpp"

using namespace quoravin::services::observability::journal;

namespace {

constexpr std::uint64_t kLimit = 100'663'296;  // 96 MiB: room for 50,000 beside the bench's change

Record owed_change(int n) {
    Record record;
    record.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100'000'000'000 + n);
    record.created_ms = 1000;
    record.kind = "audit";
    record.payload = {{"eventID", record.id}, {"padding", std::string(1000, 'x')}};
    record.changed_state = true;
    DeliveryReceipt owed;
    owed.destination = "cloudwatch";
    record.receipts = {owed};
    return record;
}

// A memory journal with `held` owed changes, or filled with them when `held` is 0.
std::shared_ptr<Journal> journal_holding(int held) {
    auto journal = Journal::memory("123456789012", kLimit);
    for (int n = 0; held == 0 || n < held; ++n) {
        try {
            journal->append(owed_change(n));
        } catch (const quoravin::AwsError&) {
            break;
        }
    }
    return journal;
}

void AdmitWithRoom(benchmark::State& state) {
    const auto journal = journal_holding(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto room = journal->admit_change(4096);
        benchmark::DoNotOptimize(room.cost());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AdmitWithRoom)->Arg(1000)->Arg(50'000);

void AdmitRefusedWhenFull(benchmark::State& state) {
    const auto journal = journal_holding(0);
    state.counters["held"] = static_cast<double>(journal->status(0)["backlog"].get<int>());
    for (auto _ : state) {
        try {
            auto room = journal->admit_change(4096);
            benchmark::DoNotOptimize(room.cost());
        } catch (const quoravin::AwsError& error) {
            benchmark::DoNotOptimize(error.code.size());
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AdmitRefusedWhenFull);

}  // namespace

BENCHMARK_MAIN();
