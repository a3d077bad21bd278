// Listing pages of buckets of 1k and 100k objects: a 1000-key ListObjectsV2 page from the start,
// a 400-key page from the middle (a full page at both sizes), a delimited page of common
// prefixes, and a 400-entry ListObjectVersions page from the middle, beside the reference walk
// that visits every key under the prefix (the way the pages were first described: fold
// everything, then cut).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "services/s3/listing.hpp"

namespace {

namespace s3 = quoravin::models::s3;
namespace listing = quoravin::services::s3::listing;

// `size` keys in 100 folders, one shared record (the page cost does not read it).
const listing::Bucket& bucket_of(std::size_t size) {
    static std::map<std::size_t, listing::Bucket> made;
    auto& bucket = made[size];
    if (bucket.name.empty()) {
        bucket.name = "bench";
        bucket.region = "us-east-1";
        s3::Object object;
        object.etag = "\"0123456789abcdef0123456789abcdef\"";
        object.size = 4096;
        const auto record = s3::seal(object);
        std::vector<std::pair<std::string, s3::ObjectPtr>> entries;
        for (std::size_t n = 0; n < size; ++n) {
            entries.emplace_back(fmt::format("dir{:03}/{:08}.jpg", n * 100 / size, n), record);
        }
        bucket.objects =
            quoravin::models::PersistentMap<std::string, s3::ObjectPtr>::from_sorted(entries);
    }
    return bucket;
}

std::string middle(const listing::Bucket& bucket) {
    auto it = bucket.objects.begin();
    for (std::size_t n = 0; n < bucket.objects.size() / 2; ++n) ++it;
    return it->first;
}

void page_from_start(benchmark::State& state) {
    const auto& bucket = bucket_of(static_cast<std::size_t>(state.range(0)));
    const listing::ListRequest request{"", "", "", 1000, {}};
    for (auto _ : state) benchmark::DoNotOptimize(listing::page(bucket, request, "123"));
}

void page_from_middle(benchmark::State& state) {
    const auto& bucket = bucket_of(static_cast<std::size_t>(state.range(0)));
    const listing::ListRequest request{"", "", middle(bucket), 400, {}};
    for (auto _ : state) benchmark::DoNotOptimize(listing::page(bucket, request, "123"));
}

void page_of_prefixes(benchmark::State& state) {
    const auto& bucket = bucket_of(static_cast<std::size_t>(state.range(0)));
    const listing::ListRequest request{"", "/", "", 1000, {}};
    for (auto _ : state) benchmark::DoNotOptimize(listing::page(bucket, request, "123"));
}

void versions_page(benchmark::State& state) {
    const auto& bucket = bucket_of(static_cast<std::size_t>(state.range(0)));
    listing::VersionRequest request;
    request.key_marker = middle(bucket);
    request.max_keys = 400;
    for (auto _ : state) benchmark::DoNotOptimize(listing::versions(bucket, request));
}

// The reference: every key folded into the entry map, then the page cut after the start.
void walk_from_middle(benchmark::State& state) {
    const auto& bucket = bucket_of(static_cast<std::size_t>(state.range(0)));
    const auto start = middle(bucket);
    for (auto _ : state) {
        listing::Entries entries;
        for (const auto& [key, object] : bucket.objects) {
            listing::add_entry(entries, "", "", key, object);
        }
        std::vector<listing::Entry> page;
        for (auto it = entries.upper_bound(start); it != entries.end() && page.size() < 400; ++it) {
            page.push_back({it->first, it->second});
        }
        benchmark::DoNotOptimize(page);
    }
}

}  // namespace

BENCHMARK(page_from_start)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(page_from_middle)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(page_of_prefixes)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(versions_page)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(walk_from_middle)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
