// Our JSON reader against nlohmann's parser on the same documents (about 4 KB and 400 KB,
// shaped like DynamoDB and SQS request bodies).
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/json/reader.hpp"

namespace {

std::string document(std::size_t target_bytes) {
    std::string items;
    // The size is tested before each item, so the text ends up to one item over the target, plus
    // the wrapper. n * 1000003 fits an int up to n = 2147; at over 200 bytes an item, 400 KB stays
    // below that, but a much larger target would not.
    for (int n = 0; items.size() < target_bytes; ++n) {
        if (n) items += ',';
        items += fmt::format(
            R"({{"PutRequest":{{"Item":{{"pk":{{"S":"user#{0}"}},"sk":{{"N":"{1}"}},)"
            R"("name":{{"S":"Caf\u00e9 customer \"{0}\" \u2014 s\u00e9rie"}},"score":{{"N":"{2}"}},)"
            R"("active":{{"BOOL":{3}}},"tags":{{"L":[{{"S":"a"}},{{"S":"b"}},{{"NULL":true}}]}},)"
            R"("ratio":{4}, "count":{5}}}}}}})",
            n, n * 7919, -n * 31, n % 2 ? "true" : "false", n * 0.125 + 0.5, n * 1000003);
    }
    return R"({"RequestItems":{"table":[)" + items + "]}}";
}

const std::string& small_document() {
    // Built on the first call and kept, so both parsers read the very same bytes and generating
    // them stays outside the timed loop.
    static const std::string text = document(4 * 1024);
    return text;
}

const std::string& large_document() {
    static const std::string text = document(400 * 1024);
    return text;
}

void run_ours(benchmark::State& state, const std::string& text) {
    // The parsed tree is a temporary that dies at the end of each iteration, so freeing it is part
    // of the time, here and for nlohmann alike.
    for (auto _ : state) benchmark::DoNotOptimize(quoravin::models::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void run_nlohmann(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ours_4k(benchmark::State& state) { run_ours(state, small_document()); }
void nlohmann_4k(benchmark::State& state) { run_nlohmann(state, small_document()); }
void ours_400k(benchmark::State& state) { run_ours(state, large_document()); }
void nlohmann_400k(benchmark::State& state) { run_nlohmann(state, large_document()); }

}  // namespace

BENCHMARK(ours_4k);
BENCHMARK(nlohmann_4k);
BENCHMARK(ours_400k);
BENCHMARK(nlohmann_400k);
BENCHMARK_MAIN();
