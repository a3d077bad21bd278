// Durable commits through the catalog change log beside whole-document saves, in one run: 1 KiB
// records committed from 1, 16 and 64 threads (each commit waits for its flush, as a service's
// reply does), and DiskSnapshotStore::save of a 1 MiB and a 100 MiB document, the cost per change
// of a catalog that rewrites its document at every change. Every case is bounded in time and
// count. The 100 MiB document goes to /dev/shm unless told otherwise, to keep the run short.
//   build/bench/change_log_bench [directory=/tmp] [seconds=3] [large_directory=/dev/shm]
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/disk_snapshot_store.hpp"
#include "clients/catalog/protection.hpp"
#include "test_support/logged_map.hpp"

namespace catalog = quoravin::clients::catalog;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<const catalog::protection::SecretProtector> protector() {
    std::array<unsigned char, catalog::protection::SecretProtector::key_size> key{};
    key.fill(3);
    return catalog::protection::SecretProtector::from_key(key);
}

fs::path fresh_directory(const fs::path& under, const std::string& label) {
    const fs::path path = under / ("quoravin-bench-" + label + "-" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

void commits(const fs::path& under, int threads, double seconds) {
    const fs::path directory = fresh_directory(under, "log");
    {
        const auto key = protector();
        auto store = std::make_shared<catalog::DiskSnapshotStore>(directory / "bench.json",
                                                                  "123456789012/bench", key);
        auto log = std::make_shared<catalog::ChangeLog>(directory, "bench", "123456789012/bench",
                                                        key, catalog::ChangeLog::Options{});
        quoravin::test_support::LoggedMap map(store, log);
        map.open();
        const std::string value(1024, 'v');
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        std::atomic<std::uint64_t> done{0};
        const auto started = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                // Bounded by count as well as by time.
                for (int i = 0; i < 1'000'000 && Clock::now() < deadline; ++i) {
                    map.put("t" + std::to_string(t) + "/" + std::to_string(i % 100), value);
                    ++done;
                }
            });
        }
        for (auto& worker : workers) worker.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("%-44s %10.0f /s  (%llu in %.2f s)\n",
                    ("change log, 1 KiB records, " + std::to_string(threads) + " threads").c_str(),
                    static_cast<double>(done) / elapsed,
                    static_cast<unsigned long long>(done.load()), elapsed);
    }
    fs::remove_all(directory);
}

void saves(const fs::path& under, std::size_t bytes, const char* label, int most, double seconds) {
    const fs::path directory = fresh_directory(under, "save");
    {
        catalog::DiskSnapshotStore store(directory / "bench.json", "123456789012/bench",
                                         protector());
        // A document of many 1 KiB records, the shape of a catalog with many small entries.
        nlohmann::json document = nlohmann::json::object();
        const std::string value(1000, 'v');
        for (std::size_t i = 0; i * 1024 < bytes; ++i) document["m" + std::to_string(i)] = value;
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        const auto started = Clock::now();
        int done = 0;
        while (done < most && (done == 0 || Clock::now() < deadline)) {
            store.save(document);
            ++done;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("%-44s %10.2f /s  (%d in %.2f s, %s)\n",
                    (std::string("DiskSnapshotStore::save, ") + label).c_str(), done / elapsed,
                    done, elapsed, under.c_str());
    }
    fs::remove_all(directory);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path directory = argc > 1 ? argv[1] : fs::temp_directory_path();
    const double seconds = argc > 2 ? std::stod(argv[2]) : 3.0;
    const fs::path large = argc > 3 ? argv[3] : "/dev/shm";
    std::printf("durable changes per second (each waits for its flush), %s\n", directory.c_str());
    for (const int threads : {1, 16, 64}) commits(directory, threads, seconds);
    saves(directory, std::size_t{1} << 20, "1 MiB document", 1000, seconds);
    saves(large, std::size_t{100} << 20, "100 MiB document", 3, seconds);
    return 0;
}
