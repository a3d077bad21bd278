// Load check of the audit journal: many threads append 1 KB records (each acknowledged only once
// on stable storage) while a compaction runs every second, as the delivery loop does. Prints the
// total time, throughput and append latency percentiles.
//   build/bench/journal_bench [records=100000] [threads=32] [directory=/tmp]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "services/observability/journal/journal.hpp"

using namespace quoravin::services::observability::journal;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 32;
    std::string base = argc > 3 ? argv[3] : "/tmp";
    std::string pattern = base + "/journal-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path directory = pattern;

    auto journal = Journal::open(directory, "123456789012", 67'108'864);
    const std::string filler(1000, 'x');
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };

    std::atomic<int> next{0};
    std::atomic<bool> done{false};
    std::atomic<int> compactions{0};
    std::thread compactor([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            try {
                journal->compact(now_ms());
                ++compactions;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "compaction failed: %s\n", error.what());
            }
        }
    });

    std::vector<std::vector<double>> latencies(threads);
    auto started = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = next++; i < total; i = next++) {
                Record record;
                record.id = "event-" + std::to_string(i);
                record.created_ms = now_ms();
                record.kind = "audit";
                record.payload = {{"eventID", record.id}, {"filler", filler}};
                auto before = Clock::now();
                journal->append(std::move(record));
                latencies[t].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    done = true;
    compactor.join();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&all](double p) { return all[std::min(all.size() - 1, std::size_t(p * all.size()))]; };
    std::printf("appends=%d threads=%d total=%.2fs rate=%.0f/s p50=%.2fms p99=%.2fms max=%.2fms "
                "compactions=%d\n",
                total, threads, seconds, total / seconds, pct(0.50), pct(0.99), all.back(),
                compactions.load());
    journal.reset();
    std::filesystem::remove_all(directory);
    return 0;
}
