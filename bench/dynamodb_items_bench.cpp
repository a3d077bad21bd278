// DynamoDb::get_item and put_item on decoded requests, without HTTP: 1 KB items on a table of
// 1k or 100k stored items, from 1 and 8 threads, keys drawn at random. Puts replace stored keys,
// so the table keeps its size. Beside GetItem, the same lookups as a full-key PartiQL SELECT
// (execute_statement, parse included) and the parse alone; the end prints each operation's
// 100k/1k cost and the SELECT's cost over GetItem's. bench/dynamodb_load.sh sets these rates
// beside its HTTP rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "services/background/background.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/items/component.hpp"
#include "services/dynamodb/partiql/component.hpp"
#include "services/dynamodb/partiql/parser/parser.hpp"
#include "services/dynamodb/table_operations/component.hpp"

namespace {

namespace model = quoravin::models::dynamodb;
namespace services = quoravin::services;
using services::dynamodb::DynamoDb;

const quoravin::Region east("us-east-1");

class InlineBackground final : public services::background::Background {
  public:
    void submit(services::background::Work work) override { work(); }
};

std::string key_of(std::int64_t n) {
    std::string key = std::to_string(n);
    return "k" + std::string(8 - key.size(), '0') + key;
}

model::Item item_of(std::int64_t n) {
    // "pk" and the key take 11 bytes, "v" one: the value fills the item to 1 KB.
    return {{"pk", model::value::S{key_of(n)}}, {"v", model::value::S{std::string(1012, 'x')}}};
}

model::items::PutItem put_of(std::int64_t n) {
    model::items::PutItem put;
    put.table = model::TableRef::parse("Load");
    put.item = item_of(n);
    return put;
}

// One service per table size, filled once and shared by the benchmarks' threads.
DynamoDb& filled(std::int64_t stored) {
    static std::mutex mutex;
    static std::map<std::int64_t, std::unique_ptr<DynamoDb>> services_by_size;
    std::lock_guard lock(mutex);
    auto& service = services_by_size[stored];
    if (!service) {
        service = std::make_unique<DynamoDb>(services::dynamodb::DynamoDbParts{
            "123456789012", {east}, std::make_shared<services::ids::SequentialIds>(),
            std::make_shared<services::clock::ManualClock>(),
            std::make_shared<InlineBackground>(), {}});
        model::requests::NewTable table;
        table.name = "Load";
        table.billing_mode = model::table::BillingMode::PAY_PER_REQUEST;
        table.key_schema = {{"pk", model::key::KeyType::HASH}};
        table.attribute_definitions = {{"pk", model::key::ScalarType::S}};
        service->tables().create_table(east, table);
        for (std::int64_t n = 0; n < stored; ++n) service->items().put_item(east, put_of(n));
    }
    return *service;
}

void GetItem(benchmark::State& state) {
    auto& service = filled(state.range(0));
    std::mt19937_64 random(state.thread_index());
    std::uniform_int_distribution<std::int64_t> pick(0, state.range(0) - 1);
    for (auto _ : state) {
        model::items::GetItem get;
        get.table = model::TableRef::parse("Load");
        get.key = {{"pk", model::value::S{key_of(pick(random))}}};
        benchmark::DoNotOptimize(service.items().get_item(east, std::move(get)));
    }
    state.SetItemsProcessed(state.iterations());
}

void PutItem(benchmark::State& state) {
    auto& service = filled(state.range(0));
    std::mt19937_64 random(state.thread_index() + 100);
    std::uniform_int_distribution<std::int64_t> pick(0, state.range(0) - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(service.items().put_item(east, put_of(pick(random))));
    }
    state.SetItemsProcessed(state.iterations());
}

model::statements::PartiqlStatement select_of(std::int64_t n) {
    return {"SELECT * FROM Load WHERE pk = ?", {model::value::S{key_of(n)}}};
}

void ExecuteStatement(benchmark::State& state) {
    auto& service = filled(state.range(0));
    std::mt19937_64 random(state.thread_index());
    std::uniform_int_distribution<std::int64_t> pick(0, state.range(0) - 1);
    for (auto _ : state) {
        model::statements::StatementRequest request;
        request.statement = select_of(pick(random));
        benchmark::DoNotOptimize(service.statements().execute_statement(east, std::move(request)));
    }
    state.SetItemsProcessed(state.iterations());
}

void PartiqlParse(benchmark::State& state) {
    const auto statement = select_of(42);
    for (auto _ : state) {
        benchmark::DoNotOptimize(services::dynamodb::partiql::parser::parse(statement));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(GetItem)->Arg(1'000)->Arg(100'000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(PutItem)->Arg(1'000)->Arg(100'000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(ExecuteStatement)->Arg(1'000)->Arg(100'000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(PartiqlParse);

// The console rows, and the items per second of each run by name for the ratios.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto found = run.counters.find("items_per_second");
            if (found != run.counters.end()) rates[run.benchmark_name()] = found->second;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    // Another output format (bench/dynamodb_load.py reads JSON) gets its own reporter, no ratios.
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        console = console && argument.rfind("--benchmark_format=", 0) != 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!console) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto rate = [&](const std::string& name) {
        const auto found = reporter.rates.find(name);
        return found == reporter.rates.end() ? 0.0 : found->second;
    };
    for (const char* threads : {"threads:1", "threads:8"}) {
        for (const char* operation : {"GetItem", "PutItem", "ExecuteStatement"}) {
            const double small = rate(std::string(operation) + "/1000/real_time/" + threads);
            const double large = rate(std::string(operation) + "/100000/real_time/" + threads);
            if (small > 0 && large > 0) {
                std::printf("%-16s %s  100k/1k cost %.2f\n", operation, threads, small / large);
            }
        }
        for (const char* size : {"1000", "100000"}) {
            const double get = rate(std::string("GetItem/") + size + "/real_time/" + threads);
            const double select = rate(std::string("ExecuteStatement/") + size + "/real_time/" + threads);
            if (get > 0 && select > 0) {
                std::printf("ExecuteStatement %s  cost over GetItem at %s items %.2f\n", threads,
                            size, get / select);
            }
        }
    }
    return 0;
}
