// The exact DynamoDB number against binary doubles on the same texts (parse, sort), and the
// decoding of a 400 KB item against the JSON parse it starts with.
#include <algorithm>
#include <charconv>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/dynamodb/number.hpp"
#include "models/json/reader.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace {

using quoravin::models::dynamodb::Number;

// The fixed seed gives both parsers and both sorts the same 10,000 texts. A text looks like
// "-123456.789e-3": up to six digits, up to five more after the point, and an exponent from -10 to
// 9.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> values = [] {
        std::mt19937_64 random(17);
        std::vector<std::string> out;
        for (int i = 0; i < 10000; ++i) {
            // The cast to int comes before the subtraction; in unsigned arithmetic a remainder
            // below 10 would wrap instead of giving a negative exponent.
            out.push_back(fmt::format("{}{}.{}e{}", random() % 2 ? "-" : "", random() % 1000000,
                                      random() % 100000, static_cast<int>(random() % 20) - 10));
        }
        return out;
    }();
    return values;
}

// One iteration parses the whole list, so the item count is iterations times 10,000 and the rate
// reads as texts per second.
void ParseNumber(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : texts()) benchmark::DoNotOptimize(Number::parse(text));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts().size()));
}

void ParseDoubleReference(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& text : texts()) {
            double value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts().size()));
}

// Parsing happens before the timed loop. std::get throws if a text did not parse to a Number, so a
// bad text cannot silently shrink the input.
void SortNumbers(benchmark::State& state) {
    std::vector<Number> numbers;
    for (const auto& text : texts()) numbers.push_back(std::get<Number>(Number::parse(text)));
    for (auto _ : state) {
        // Each iteration sorts a fresh copy, since a second sort of the same vector would meet
        // sorted input. The copy is timed here and in SortDoublesReference alike.
        auto copy = numbers;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}

void SortDoublesReference(benchmark::State& state) {
    std::vector<double> numbers;
    for (const auto& text : texts()) {
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        numbers.push_back(value);
    }
    for (auto _ : state) {
        auto copy = numbers;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}

// Attributes are appended until their text reaches 409,600 bytes, so the last one may pass that
// size. n * 7919 gives 0, 7919, 15838 and so on, never 1 or 2.5, which keeps the number set free
// of duplicates.
const std::string& item_body() {
    static const std::string body = [] {
        std::string attributes;
        for (int n = 0; attributes.size() < 400 * 1024; ++n) {
            if (n) attributes += ',';
            attributes += fmt::format(
                R"("a{0}":{{"M":{{"n":{{"N":"{1}.25"}},"s":{{"S":"text {0}"}},)"
                R"("l":{{"L":[{{"BOOL":true}},{{"NULL":true}},{{"B":"AP8="}}]}},)"
                R"("ns":{{"NS":["1","2.5","{1}"]}}}}}})",
                n, n * 7919);
        }
        return R"({"TableName":"t","Item":{)" + attributes + "}}";
    }();
    return body;
}

// The JSON parse is timed together with the decoding. JsonParseReference reads the same body, so
// the gap between the two byte rates is the cost of decoding.
void DecodeItem(benchmark::State& state) {
    namespace decode = quoravin::routes::dynamodb::decode;
    for (auto _ : state) {
        const auto input = decode::DynamoInput::parse(item_body());
        benchmark::DoNotOptimize(decode::value::item(*input.map("Item")));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(item_body().size()));
}

void JsonParseReference(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quoravin::models::json::parse(item_body()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(item_body().size()));
}

BENCHMARK(ParseNumber);
BENCHMARK(ParseDoubleReference);
BENCHMARK(SortNumbers);
BENCHMARK(SortDoublesReference);
BENCHMARK(DecodeItem);
BENCHMARK(JsonParseReference);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which needs external linkage.
BENCHMARK_MAIN();
