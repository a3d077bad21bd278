// Multipart uploads at 1k and 100k objects in the same run: a 10-part upload (nine 5 MiB parts
// and a small last one) with its completion, and one ListParts page of a 1000-part upload. Each
// should cost the same in both buckets: a completion's work follows the upload's bytes, a page
// follows its own size. The real catalog and the real sealed store run on /dev/shm (else
// QUORAVIN_BENCH_DIR).
#include <benchmark/benchmark.h>

#include "models/query.hpp"
#include "routes/s3/multipart/multipart.hpp"
#include "s3_bench_state.hpp"
#include "services/s3/multipart/uploads.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;

const std::string kPart(5 * 1048576, 'p');

void BM_TenPartUpload(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string key = "key-" + std::to_string(count / 2);
    for (auto _ : state) {
        const auto upload =
            s3->uploads().initiate_upload("bench", key, {{"content-type", "text/plain"}}, {});
        services::s3::multipart::Completion completion;
        for (std::uint16_t number = 1; number <= 10; ++number) {
            const std::string_view body =
                number < 10 ? std::string_view(kPart) : std::string_view("last");
            const auto part = s3->uploads().upload_part("bench", key, upload->id, number, body);
            completion.parts.push_back({number, part->etag});
        }
        benchmark::DoNotOptimize(
            s3->uploads().complete_upload_checked("bench", key, upload->id, completion));
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_TenPartUpload)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListPartsPage(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string key = "many-parts";
    const auto upload = s3->uploads().initiate_upload("bench", key, {}, {});
    for (std::uint16_t number = 1; number <= 1000; ++number) {
        s3->uploads().upload_part("bench", key, upload->id, number, "part");
    }
    const auto query = models::query::decode_form("part-number-marker=500&max-parts=100");
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            routes::s3::multipart::list_parts(*s3, query, "bench", key, upload->id));
    }
    s3->uploads().abort_upload("bench", key, upload->id);
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_ListPartsPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
