// CloudWatch: the service object over the account's metric store. It turns PutMetricData input
// into samples and writes them, and checks the time window of the statistics requests, reading
// time from its injected clock. Built once and shared; safe to use from any thread (the store
// serialises its own operations).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/clock/clock.hpp"
#include "services/cloudwatch/metrics/sample.hpp"

namespace quoravin::services::cloudwatch {

namespace metrics {
class MetricStore;
}
class Catalog;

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

    // One API operation in `region` on its decoded input: the result object, or AwsError. Names
    // outside the served table: "InvalidAction"; served names not provided yet: "NotImplemented"
    // (501).
    nlohmann::json request(std::string_view region, std::string_view operation,
                           const nlohmann::json& input);

    // The metric read operations.
    nlohmann::json get_metric_statistics(std::string_view region, const nlohmann::json& input);
    nlohmann::json get_metric_data(std::string_view region, const nlohmann::json& input);
    nlohmann::json list_metrics(std::string_view region, const nlohmann::json& input);

    // Loads the monitoring catalog (alarms, dashboards, history, outbox) from the catalog
    // "monitoring" on a thread of its own; until then its readers wait. Without it the catalog
    // lives in memory only.
    void with_catalog_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                              std::shared_ptr<clients::catalog::ChangeLog> log,
                              std::function<void(std::exception_ptr)> finished,
                              std::chrono::milliseconds pause = {});
    Catalog& catalog() { return *catalog_; }

    metrics::MetricStore& store() { return *store_; }
    const std::string& account() const { return account_; }

  private:
    std::int64_t now() const;

    std::string account_;
    clock::ClockHandle clock_;
    std::unique_ptr<metrics::MetricStore> store_;
    std::unique_ptr<Catalog> catalog_;
};

}  // namespace quoravin::services::cloudwatch
