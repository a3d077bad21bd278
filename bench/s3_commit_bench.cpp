// One object write of 4 KiB through the whole S3 change protocol (reservation, blob, publication
// into the bucket record, commit with the catalog save, purge of the replaced blob), into a
// bucket of 1k and of 100k objects in the same run: the cost of a commit should follow the size
// of the change, not of the bucket. Also measures how long S3::persistent takes to open the 100k
// bucket. The real catalog and the real sealed store run on /dev/shm (else QUORAVIN_BENCH_DIR), so
// that fsyncs do not hide the processor's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "clients/catalog/protection.hpp"
#include "clients/encrypted_objects.hpp"
#include "clients/objects/disk_objects.hpp"
#include "services/s3/catalog/sqlite_catalog.hpp"
#include "services/s3/s3.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quoravin;
using services::s3::Bucket;
using services::s3::S3;

fs::path bench_root() {
    const char* base = std::getenv("QUORAVIN_BENCH_DIR");
    fs::path parent = base                           ? fs::path(base)
                      : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                     : fs::current_path();
    std::string pattern = (parent / "s3-commit-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
}

std::unique_ptr<S3> open_state(const fs::path& root) {
    auto plain = clients::objects::DiskObjects::open(root / "s3");
    auto store = std::make_shared<clients::encrypted_objects::EncryptedObjects>(
        std::move(plain),
        clients::catalog::protection::SecretProtector::open_or_create(root / "s3" / ".sse-key"));
    auto catalog =
        services::s3::catalog::SqliteCatalog::open(root / "s3" / "catalog.sqlite", "000000000000");
    auto s3 = S3::persistent(std::move(store), std::move(catalog),
                             std::make_shared<services::ids::RandomIds>(),
                             std::make_shared<services::clock::SystemClock>());
    return S3::with_limits(std::move(s3), services::s3::S3Limits{});
}

models::s3::ObjectPtr record(S3& s3, const std::string& blob, std::uint64_t size) {
    models::s3::Object object;
    object.blob = blob;
    object.etag = "\"0123456789abcdef0123456789abcdef\"";
    object.size = size;
    object.modified = s3.clock().now();
    object.headers["content-type"] = "application/octet-stream";
    return models::s3::seal(std::move(object));
}

// The data directories made by this run, removed when it ends.
struct Roots {
    std::map<std::size_t, fs::path> paths;
    ~Roots() {
        for (const auto& [count, path] : paths) fs::remove_all(path);
    }
};

// A data directory holding one bucket of `count` empty objects, made once per size.
const fs::path& filled(std::size_t count) {
    static Roots made;
    auto& roots = made.paths;
    auto found = roots.find(count);
    if (found != roots.end()) return found->second;
    const fs::path root = bench_root();
    {
        auto s3 = open_state(root);
        Bucket bucket;
        bucket.name = "bench";
        bucket.region = "us-east-1";
        for (std::size_t n = 0; n < count; ++n) {
            const std::string blob = s3->ids().uuid();
            s3->blob_store().put(blob, "");
            bucket.objects.insert_or_assign("key-" + std::to_string(n), record(*s3, blob, 0));
        }
        s3->commit(nullptr, &bucket);
    }
    return roots.emplace(count, root).first->second;
}

void BM_WriteOneObject(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    auto s3 = open_state(filled(count));
    const std::string body(4096, 'b');
    const std::string key = "key-" + std::to_string(count / 2);
    for (auto _ : state) {
        const std::string blob = s3->ids().uuid();
        auto key_gate = s3->key_gate("bench", key);
        std::lock_guard key_lock(*key_gate);
        auto reservation = s3->reserve_blob(blob, body.size());
        s3->blob_store().put(blob, body);
        auto gate = s3->gate("bench");
        std::lock_guard lock(*gate);
        const auto previous = s3->bucket("bench");
        Bucket next = *previous;
        next.objects.insert_or_assign(key, record(*s3, blob, body.size()));
        s3->commit(previous.get(), &next);
        std::move(reservation).committed();
        s3->purge_removed(*previous, next);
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
