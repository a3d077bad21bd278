// The alarm evaluation pass over 500 alarms, one metric each, on the metric store on disk
// (sealed buckets, synchronous commits), one run: the pass when the metrics hold 1k stored
// minutes in all beside the pass when they hold 100k, with the ratio, which should stay within
// 1.5× (each alarm reads its own few periods through the (metric, time) index, whatever else is
// stored). Each measured pass evaluates every alarm over the same window: the alarms are put
// again (untimed) between passes, which clears their minute marks. The passes of the two stores
// alternate, so that the load of a shared machine weighs on both alike; each side reports its
// median pass.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/catalog/protection.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/ids/id_source.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quoravin::services;
using cloudwatch::metrics::MetricStore;
using cloudwatch::metrics::Sample;
using nlohmann::json;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kStart = 1'714'557'600;  // 2024-05-01T10:00:00Z
constexpr int kAlarms = 500;
constexpr int kPasses = 15;
constexpr const char* kAccount = "123456789012";

struct Directory {
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "alarm-tick-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Directory() { fs::remove_all(path); }
    fs::path path;
};

std::string host(int alarm) { return "h" + std::to_string(alarm); }

// 500 alarms on one metric each, whose metrics hold `stored` minutes in all, the newest two of
// each metric inside the window every pass reads.
class Bench {
  public:
    explicit Bench(int stored)
        : clock_(
              std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(kStart)))),
          service_(kAccount, clock_,
                   MetricStore::open(dir_.path / "metrics.sqlite", kAccount, protector(), 455)) {
        service_.with_ids(std::make_shared<ids::SequentialIds>());
        const int per_metric = stored / kAlarms;
        std::vector<Sample> samples;
        for (int alarm = 0; alarm < kAlarms; ++alarm) {
            for (int minute = 0; minute < per_metric; ++minute) {
                Sample sample;
                sample.region = "us-east-1";
                sample.namespace_ = "Bench";
                sample.name = "Latency";
                sample.dimensions = {{"Host", host(alarm)}};
                sample.unit = "None";
                sample.timestamp = kStart - 60 * (minute + 1);
                sample.aggregate = {1, double(minute), double(minute), double(minute)};
                samples.push_back(std::move(sample));
            }
            if (samples.size() >= 10000 || alarm + 1 == kAlarms) {
                service_.store().write(samples, std::nullopt, kStart);
                samples.clear();
            }
        }
        put_alarms();
        // The first pass moves every alarm out of INSUFFICIENT_DATA.
        service_.tick();
    }

    // One pass over every alarm, in seconds (the alarms put again first, untimed).
    double pass() {
        put_alarms();
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(service_.tick());
        return Seconds(std::chrono::steady_clock::now() - begin).count();
    }

  private:
    static std::shared_ptr<const quoravin::clients::catalog::protection::SecretProtector>
    protector() {
        std::array<unsigned char, 32> key{};
        key.fill(5);
        return quoravin::clients::catalog::protection::SecretProtector::from_key(key);
    }
    void put_alarms() {
        for (int alarm = 0; alarm < kAlarms; ++alarm) {
            service_.execute(
                "us-east-1",
                quoravin::routes::cloudwatch::request_of(
                    "PutMetricAlarm", {{"AlarmName", "a" + std::to_string(alarm)},
                                       {"Namespace", "Bench"},
                                       {"MetricName", "Latency"},
                                       {"Dimensions", {{{"Name", "Host"}, {"Value", host(alarm)}}}},
                                       {"Statistic", "Average"},
                                       {"Period", 60},
                                       {"EvaluationPeriods", 1},
                                       {"Threshold", 0.5},
                                       {"ComparisonOperator", "GreaterThanThreshold"}}));
        }
    }

    Directory dir_;
    std::shared_ptr<clock::ManualClock> clock_;
    cloudwatch::CloudWatch service_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    Bench small_store(1000);
    Bench large_store(100000);
    std::vector<double> small_passes, large_passes;
    for (int pass = 0; pass < kPasses; ++pass) {
        small_passes.push_back(small_store.pass());
        large_passes.push_back(large_store.pass());
    }
    const double small = median(small_passes);
    const double large = median(large_passes);
    const double ratio = large / small;
    std::printf(
        "tick over %d alarms: 1k stored minutes %8.2f ms   100k %8.2f ms   100k/1k %.2f "
        "(%s 1.5x)\n",
        kAlarms, small * 1e3, large * 1e3, ratio, ratio <= 1.5 ? "within" : "OVER");
    return 0;
}
