// The S3 records' costs beside their references: a change to a copy of a bucket's object map
// (persistent map against the deep copy of a std::map), and reading one stored object record
// (the strict record reader against nlohmann's DOM parser on the same text).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "models/persistent_map.hpp"
#include "models/s3/records.hpp"

namespace {

namespace s3 = quoravin::models::s3;

// Only the blob name depends on `n`; the other fields are fixed. The product is printed as at
// least 16 hex digits, so n = 1 gives "blobs/000000009e3779b1".
s3::Object sample_object(std::size_t n) {
    s3::Object object;
    object.blob = fmt::format("blobs/{:016x}", n * 2654435761u);
    object.etag = "\"0123456789abcdef0123456789abcdef\"";
    object.size = 4096;
    object.modified = s3::Instant(std::chrono::milliseconds(1797343417120));
    object.headers = {{"content-type", "application/octet-stream"},
                      {"x-amz-meta-owner", "bench"},
                      {"x-quoravin-checksum-type", "FULL_OBJECT"}};
    object.tags = {{"team", "storage"}};
    return object;
}

// Zero-padding to eight digits makes string order match numeric order for n up to 99,999,999,
// which the input to `from_sorted` relies on.
std::string key_of(std::size_t n) { return fmt::format("photos/2026/{:08}.jpg", n); }

void persistent_copy_and_insert(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    auto object = s3::seal(sample_object(0));
    std::vector<std::pair<std::string, s3::ObjectPtr>> entries;
    // Even numbers only, in ascending order: the odd keys stay free for the timed inserts.
    for (std::size_t n = 0; n < size; ++n) entries.emplace_back(key_of(2 * n), object);
    const auto map = quoravin::models::PersistentMap<std::string, s3::ObjectPtr>::from_sorted(
        std::move(entries));
    std::size_t n = 0;
    for (auto _ : state) {
        // Each iteration starts from the untouched `map`, so the insert always meets exactly
        // `size` entries; destroying the copy is timed too.
        auto copy = map;
        // The key is odd, hence always new: with size 1000 it runs 1, 3, ... 1999 and then wraps
        // to 1, spreading the inserts over the whole key range.
        copy.insert_or_assign(key_of(2 * (n++ % size) + 1), object);
        benchmark::DoNotOptimize(copy);
    }
}

void std_map_copy_and_insert(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const s3::Object object = sample_object(0);
    std::map<std::string, s3::Object> map;
    for (std::size_t n = 0; n < size; ++n) map.emplace(key_of(2 * n), object);
    std::size_t n = 0;
    for (auto _ : state) {
        // The map holds whole records by value, so this duplicates every key and record, and the
        // cost grows with `size`.
        auto copy = map;
        copy.insert_or_assign(key_of(2 * (n++ % size) + 1), object);
        benchmark::DoNotOptimize(copy);
    }
}

void read_object_record(benchmark::State& state) {
    const std::string text = s3::encode(sample_object(1));
    for (auto _ : state) benchmark::DoNotOptimize(s3::read_object(text));
    // Iterations times the text's length, so the result is also reported as bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse_object(benchmark::State& state) {
    // Same text as in `read_object_record`, which keeps the two throughputs comparable.
    const std::string text = s3::encode(sample_object(1));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void encode_object_record(benchmark::State& state) {
    // Built outside the loop so that only the encoding is timed.
    const s3::Object object = sample_object(1);
    for (auto _ : state) benchmark::DoNotOptimize(s3::encode(object));
}

}  // namespace

BENCHMARK(persistent_copy_and_insert)->Arg(1000)->Arg(100000);
BENCHMARK(std_map_copy_and_insert)->Arg(1000)->Arg(100000);
BENCHMARK(read_object_record);
BENCHMARK(nlohmann_parse_object);
BENCHMARK(encode_object_record);
BENCHMARK_MAIN();
