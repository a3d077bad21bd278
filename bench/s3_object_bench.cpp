// The object calls of the S3 service at 1k and 100k objects in the same run: a 4 KiB PutObject
// through the verifying streamed write, the metadata lookup of HeadObject, and a 4 KiB GetObject
// (lookup, open under the gate, read), and a 1000-key DeleteObjects through its route. Each
// should cost the same in both buckets. The real catalog and the real sealed store run on
// /dev/shm (else QUORAVIN_BENCH_DIR).
#include <benchmark/benchmark.h>

#include "routes/s3/objects.hpp"
#include "s3_bench_state.hpp"
#include "services/s3/object_versions.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;

const std::string kBody(4096, 'b');

void BM_PutObject(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string key = "key-" + std::to_string(count / 2);
    for (auto _ : state) {
        clients::objects::ViewReader body(kBody);
        benchmark::DoNotOptimize(s3->objects().put_reader_context(
            "bench", key, kBody.size(), body, {{"content-type", "text/plain"}}, {}, std::nullopt,
            std::nullopt, {}, std::nullopt, std::nullopt));
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_PutObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_HeadObject(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string key = "key-" + std::to_string(count / 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(s3->objects().metadata("bench", key, std::nullopt));
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_HeadObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_GetObject(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string key = "read-me";
    {
        clients::objects::ViewReader body(kBody);
        s3->objects().put_reader_context("bench", key, kBody.size(), body, {}, {}, std::nullopt,
                                         std::nullopt, {}, std::nullopt, std::nullopt);
    }
    std::string buffer(kBody.size(), '\0');
    for (auto _ : state) {
        const auto record = s3->objects().metadata("bench", key, std::nullopt);
        auto reader = s3->objects().open_object_reader("bench", key, std::nullopt, 0, record->size,
                                                       record->blob);
        benchmark::DoNotOptimize(
            clients::objects::read_fully(*reader, buffer.data(), buffer.size()));
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_GetObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// 1000 existing keys deleted in one request (each its own commit, the way the route deletes
// them); the keys are put back outside the timing.
void BM_DeleteObjects(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    AwsRequest request;
    request.method = "POST";
    request.path = "/bench";
    request.query = {{"delete", ""}};
    request.headers["content-md5"] = "checked by the gateway";
    std::string document = "<Delete>";
    for (std::size_t n = 0; n < 1000; ++n) {
        document += "<Object><Key>key-" + std::to_string(n) + "</Key></Object>";
    }
    request.body = document + "</Delete>";
    for (auto _ : state) {
        benchmark::DoNotOptimize(routes::s3::objects::delete_many(*s3, request, "bench"));
        state.PauseTiming();
        for (std::size_t n = 0; n < 1000; ++n) {
            clients::objects::ViewReader body("");
            s3->objects().put_reader_context("bench", "key-" + std::to_string(n), 0, body, {}, {},
                                             std::nullopt, std::nullopt, {}, std::nullopt,
                                             std::nullopt);
        }
        state.ResumeTiming();
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_DeleteObjects)->Arg(1000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
