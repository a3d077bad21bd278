// CloudWatch: the service object over the account's metric store. It turns PutMetricData input
// into samples and writes them, and checks the time window of the statistics requests, reading
// time from its injected clock. Built once and shared; safe to use from any thread (the store
// serialises its own operations).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/cloudwatch/metrics/sample.hpp"

namespace quoravin::services::cloudwatch {

namespace metrics {
class MetricStore;
}

// The window of a statistics request: start rounded down to the minute, end, period (seconds).
struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t period = 60;

    bool operator==(const Range&) const = default;
};

class CloudWatch {
  public:
    CloudWatch(std::string account, clock::ClockHandle clock,
               std::unique_ptr<metrics::MetricStore> store);
    CloudWatch(const CloudWatch&) = delete;
    CloudWatch& operator=(const CloudWatch&) = delete;
    ~CloudWatch();

    // The samples of a PutMetricData-shaped input, in input order, or the first fault (AwsError,
    // 400) with nothing taken. `internal` is set only by the emulator's own measurements, which
    // may use the reserved "AWS/" namespaces.
    std::vector<metrics::Sample> parse_metrics(std::string_view region, const nlohmann::json& input,
                                               bool internal) const;

    // PutMetricData: the input's samples written in one all-or-nothing store write.
    void put_metrics(std::string_view region, const nlohmann::json& input);

    // StartTime, EndTime and Period of a statistics request, checked.
    static Range range(const nlohmann::json& input);

    metrics::MetricStore& store() { return *store_; }
    const std::string& account() const { return account_; }

  private:
    std::int64_t now() const;

    std::string account_;
    clock::ClockHandle clock_;
    std::unique_ptr<metrics::MetricStore> store_;
};

}  // namespace quoravin::services::cloudwatch
