// The metric store on disk (synchronous commits), one run:
//  - one-sample writes from 1 and 16 threads, grouped (writes that arrive together share one
//    transaction) beside one transaction per write (the same writes, one at a time), with the
//    ratio of their rates;
//  - a one-hour query on a metric holding 1k and 100k stored minutes;
//  - a source replacement (ten samples) into a store holding 1k and 100k other rows;
// each at 100k printed with its ratio to 1k, which should stay within 1.5×.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quoravin::services::cloudwatch::metrics;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kNow = 1'714'557'600;

struct Directory {
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "metric-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Directory() { fs::remove_all(path); }
    fs::path path;
};

std::unique_ptr<MetricStore> open_store(const Directory& dir) {
    std::array<unsigned char, 32> key{};
    key.fill(3);
    return MetricStore::open(dir.path / "metrics.sqlite", "123456789012",
                             quoravin::clients::catalog::protection::SecretProtector::from_key(key),
                             455);
}

Sample sample(const std::string& name, std::int64_t time, double value) {
    Sample sample;
    sample.region = "us-east-1";
    sample.namespace_ = "Bench";
    sample.name = name;
    sample.unit = "Count";
    sample.timestamp = time;
    sample.aggregate = {1, value, value, value};
    return sample;
}

// Writes per second of `threads` writers doing `per_thread` one-sample writes each; `serial`
// makes every write wait for the previous one, so each has a transaction of its own.
double write_rate(int threads, int per_thread, bool serial) {
    Directory dir;
    auto store = open_store(dir);
    std::mutex one_at_a_time;
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::vector<Sample> samples = {sample("W" + std::to_string(t), kNow, i)};
                if (serial) {
                    std::lock_guard lock(one_at_a_time);
                    store->write(samples, std::nullopt, kNow);
                } else {
                    store->write(samples, std::nullopt, kNow);
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    return threads * per_thread / Seconds(std::chrono::steady_clock::now() - begin).count();
}

// Fills one metric with `minutes` stored minutes, ending at kNow.
void fill(MetricStore& store, const std::string& name, int minutes) {
    std::vector<Sample> samples;
    for (int i = 0; i < minutes; ++i) {
        samples.push_back(sample(name, kNow - static_cast<std::int64_t>(i) * 60, i));
        if (samples.size() == 10000 || i + 1 == minutes) {
            store.write(samples, std::nullopt, kNow);
            samples.clear();
        }
    }
}

template <class Step>
double seconds_per_call(int calls, Step&& step) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) step(i);
    return Seconds(std::chrono::steady_clock::now() - begin).count() / calls;
}

double query_time(int stored) {
    Directory dir;
    auto store = open_store(dir);
    fill(*store, "Q", stored);
    const Sample identity = sample("Q", 0, 0);
    return seconds_per_call(500, [&](int i) {
        const std::int64_t end = kNow - (i % 10) * 60;
        benchmark::DoNotOptimize(store->query(identity, end - 3600, end, 60, std::nullopt, kNow));
    });
}

double replacement_time(int other_rows) {
    Directory dir;
    auto store = open_store(dir);
    fill(*store, "Other", other_rows);
    return seconds_per_call(100, [&](int i) {
        std::vector<Sample> samples;
        for (int m = 0; m < 10; ++m) samples.push_back(sample("R", kNow - (m + i % 7) * 60, m));
        store->replace_source(samples, "filter", i + 1, kNow);
    });
}

void report(const char* what, double small, double large) {
    const double ratio = large / small;
    std::printf("%-34s 1k %9.1f us   100k %9.1f us   100k/1k %.2f (%s 1.5x)\n", what, small * 1e6,
                large * 1e6, ratio, ratio <= 1.5 ? "within" : "OVER");
}

}  // namespace

int main() {
    for (const int threads : {1, 16}) {
        const int per_thread = threads == 1 ? 200 : 40;
        const double grouped = write_rate(threads, per_thread, false);
        const double serial = write_rate(threads, per_thread, true);
        std::printf(
            "one-sample writes, %2d thread(s): grouped %8.1f/s   one transaction each "
            "%8.1f/s   ratio %.2f\n",
            threads, grouped, serial, grouped / serial);
    }
    report("one-hour query", query_time(1000), query_time(100000));
    report("replace_source (10 samples)", replacement_time(1000), replacement_time(100000));
    return 0;
}
