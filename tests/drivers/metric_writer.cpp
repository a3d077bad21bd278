// Drives the metric store for the end-to-end durability test:
//   metric_writer write DIR   eight threads write one sample each call to their own metric
//                              ("T0".."T7"), each call with its own dedup identifier, and print
//                              "ack THREAD N" once call N returned; ends after 5000 calls each
//   metric_writer read DIR    prints, per thread, how many samples its metric holds, as
//                              "sum THREAD TOTAL", and every recorded dedup identifier as
//                              "dedup ID"
// The store is DIR/metrics.sqlite, sealed under the key DIR/master.key (created on first use).
// A failure prints "code: message" on standard error and exits with status 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "clients/sqlite/database.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace {

using quoravin::services::cloudwatch::metrics::MetricStore;
using quoravin::services::cloudwatch::metrics::Sample;

constexpr int kThreads = 8;
constexpr int kCalls = 5000;

Sample sample(int thread, std::int64_t now) {
    Sample sample;
    sample.region = "us-east-1";
    sample.namespace_ = "Durability";
    sample.name = "T" + std::to_string(thread);
    sample.unit = "Count";
    sample.timestamp = now;
    sample.aggregate = {1, 1, 1, 1};
    return sample;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int metric_writer_main(int argc, char** argv) {
    const std::string command = argc == 3 ? argv[1] : "";
    if (command != "write" && command != "read") {
        std::fputs("usage: metric_writer write DIR | read DIR\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[2];
        auto protector = quoravin::clients::catalog::protection::SecretProtector::open_or_create(
            dir / "master.key");
        auto store = MetricStore::open(dir / "metrics.sqlite", "123456789012", protector, 15);
        if (command == "read") {
            const std::int64_t now = now_seconds();
            for (int thread = 0; thread < kThreads; ++thread) {
                double total = 0;
                for (const auto& period : store->query(sample(thread, now), now - 86400, now + 3600,
                                                       3600, std::nullopt, now)) {
                    total += period.aggregate.count;
                }
                std::printf("sum %d %.0f\n", thread, total);
            }
            auto db = quoravin::clients::sqlite::Database::open(dir / "metrics.sqlite", 5000);
            auto ids = db.prepare("SELECT id FROM dedup");
            while (ids.step()) std::printf("dedup %s\n", std::string(ids.text(0)).c_str());
            return 0;
        }
        std::mutex out;
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&, thread] {
                for (int call = 0; call < kCalls; ++call) {
                    const std::int64_t now = now_seconds();
                    try {
                        store->write({sample(thread, now)},
                                     std::to_string(thread) + "-" + std::to_string(call), now);
                    } catch (const quoravin::AwsError& error) {
                        std::fprintf(stderr, "%s\n", error.to_string().c_str());
                        std::_Exit(1);
                    }
                    std::lock_guard lock(out);
                    std::printf("ack %d %d\n", thread, call);
                    std::fflush(stdout);
                }
            });
        }
        for (auto& each : threads) each.join();
        return 0;
    } catch (const quoravin::AwsError& error) {
        std::fprintf(stderr, "%s\n", error.to_string().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
