// One object write of 4 KiB through the whole S3 change protocol (reservation, blob, publication
// into the bucket record, commit with the catalog save, purge of the replaced blob), into a
// bucket of 1k and of 100k objects in the same run: the cost of a commit should follow the size
// of the change, not of the bucket. Also measures how long S3::persistent takes to open the 100k
// bucket. The real catalog and the real sealed store run on /dev/shm (else QUORAVIN_BENCH_DIR), so
// that fsyncs do not hide the processor's cost.
#include <benchmark/benchmark.h>

#include "s3_bench_state.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::bench;

void BM_WriteOneObject(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string body(4096, 'b');
    const std::string key = "key-" + std::to_string(count / 2);
    for (auto _ : state) {
        const std::string blob = s3->ids().uuid();
        auto key_gate = s3->state().key_gate("bench", key);
        std::lock_guard key_lock(*key_gate);
        auto reservation = s3->state().reserve_blob(blob, body.size());
        s3->blob_store().put(blob, body);
        auto gate = s3->state().gate("bench");
        std::lock_guard lock(*gate);
        const auto previous = s3->bucket("bench");
        Bucket next = *previous;
        next.objects.insert_or_assign(key, record(*s3, blob, body.size()));
        s3->state().commit(previous.get(), &next);
        std::move(reservation).committed();
        s3->state().purge_removed(*previous, next);
    }
    state.counters["objects"] = static_cast<double>(count);
}
BENCHMARK(BM_WriteOneObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_OpenState(benchmark::State& state) {
    const fs::path& root = filled(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto s3 = open_state(root);
        benchmark::DoNotOptimize(s3.get());
    }
}
BENCHMARK(BM_OpenState)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The catalog's part of the opening: reading and decoding every row.
void BM_LoadCatalog(benchmark::State& state) {
    const fs::path& root = filled(static_cast<std::size_t>(state.range(0)));
    auto catalog =
        services::s3::catalog::SqliteCatalog::open(root / "s3" / "catalog.sqlite", "000000000000");
    for (auto _ : state) benchmark::DoNotOptimize(catalog->load());
}
BENCHMARK(BM_LoadCatalog)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
