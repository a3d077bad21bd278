// GetObjectTorrent of a 32 MiB object beside a plain read of the same bytes, in the same run:
// the torrent reads the object once and hashes it in 256 KiB pieces, so its cost should stay a
// small multiple of the read. Prints both times and their ratio, and the time of serving the seed
// whole as the web seed. The S3 state is held in memory.
#include <benchmark/benchmark.h>

#include <chrono>

#include "clients/objects/object_store.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "services/s3/torrent/metainfo.hpp"
#include "services/s3/torrent/seeder.hpp"

namespace {

using namespace quoravin;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration spent) {
    return std::chrono::duration<double, std::milli>(spent).count();
}

void BM_TorrentBesidePlainRead(benchmark::State& state) {
    auto s3 = services::s3::S3::persistent(
        std::make_shared<services::s3::testing::TestObjects>(),
        std::make_shared<services::s3::testing::MemoryCatalog>(),
        std::make_shared<services::ids::RandomIds>(),
        std::make_shared<services::clock::ManualClock>());
    s3->bucket_settings().create_bucket_with_acl("pub", "us-east-1", std::nullopt);
    const std::string body(services::s3::torrent::max_object_size, 'b');
    s3->objects().put_object("pub", "big.bin", body, {}, {});
    auto seeder = services::s3::torrent::TorrentSeeder::create(
        "http://127.0.0.1:1", {{"pub", ""}}, std::make_shared<services::ids::RandomIds>());
    double read_ms = 0, torrent_ms = 0, seed_ms = 0;
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        const auto began = Clock::now();
        const auto record = s3->objects().metadata("pub", "big.bin", std::nullopt);
        auto reader = s3->objects().open_object_reader("pub", "big.bin", std::nullopt, 0,
                                                       record->size, record->blob);
        std::size_t total = 0;
        while (const auto got = reader->read(buffer.data(), buffer.size())) total += got;
        benchmark::DoNotOptimize(total);
        const auto read = Clock::now();
        const auto metainfo = seeder->torrent(*s3, "pub", "big.bin", std::nullopt).body.str();
        const auto done = Clock::now();
        // The web seed's token ends the metainfo: "…/_quoravin/torrent/data/<token>e".
        const auto at = metainfo.rfind(services::s3::torrent::data_prefix) +
                        services::s3::torrent::data_prefix.size();
        const auto token = metainfo.substr(at, metainfo.size() - 1 - at);
        const auto served = seeder->seed(*s3, token, std::nullopt, false);
        benchmark::DoNotOptimize(served.body.data());
        const auto seeded = Clock::now();
        if (served.body.size() != body.size()) state.SkipWithError("the seed is not whole");
        read_ms += millis(read - began);
        torrent_ms += millis(done - read);
        seed_ms += millis(seeded - done);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["read_ms"] = read_ms / runs;
    state.counters["torrent_ms"] = torrent_ms / runs;
    state.counters["ratio"] = torrent_ms / read_ms;
    state.counters["seed_ms"] = seed_ms / runs;
}
// The seeder keeps at most 16 seeds until a restart: a few runs fit.
BENCHMARK(BM_TorrentBesidePlainRead)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
