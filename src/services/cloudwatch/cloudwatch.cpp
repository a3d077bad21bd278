#include "services/cloudwatch/cloudwatch.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/invocation/topic_publication.hpp"

namespace quoravin::services::cloudwatch {

using metrics::Aggregate;
using metrics::Sample;
using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxMetricData = 1000;
constexpr std::size_t kMaxValues = 150;
constexpr std::int64_t kPast = 1209600;        // 14 days
constexpr std::int64_t kFuture = 7200;         // 2 hours
constexpr std::int64_t kMaxWindow = 39312000;  // 455 days
constexpr double kTolerance = 1e-9;

Aggregate statistic_values(const json& values) {
    const double count = metrics::number(member_or_null(values, "SampleCount"));
    const double sum = metrics::number(member_or_null(values, "Sum"));
    const double min = metrics::number(member_or_null(values, "Minimum"));
    const double max = metrics::number(member_or_null(values, "Maximum"));
    const bool consistent = count > 0 && min <= max && count * min - kTolerance <= sum &&
                            sum <= count * max + kTolerance;
    if (!consistent) throw invalid_value("Invalid StatisticValues");
    return {count, sum, min, max};
}

Aggregate value_list(const json& element) {
    const json& values = member_or_null(element, "Values");
    if (!values.is_array()) throw invalid_value("Values");
    if (values.empty() || values.size() > kMaxValues) {
        throw invalid_value("Values requires 1..150 members");
    }
    const json* counts = member(element, "Counts");
    if (counts != nullptr) {
        if (!counts->is_array()) throw invalid_value("Counts");
        if (counts->size() != values.size()) throw invalid_value("Counts length");
    }
    Aggregate aggregate{0, 0, std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = metrics::number(values[i]);
        if (counts != nullptr) {
            const double c = metrics::number((*counts)[i]);
            if (!(c > 0)) throw invalid_value("Counts must be positive");
            aggregate.sum += v * c;
            aggregate.count += c;
        } else {
            aggregate.sum += v;
            aggregate.count += 1;
        }
        aggregate.min = std::min(aggregate.min, v);
        aggregate.max = std::max(aggregate.max, v);
    }
    return aggregate;
}

Aggregate element_aggregate(const json& element) {
    const bool value = member(element, "Value") != nullptr;
    const bool values = member(element, "Values") != nullptr;
    const bool statistics = member(element, "StatisticValues") != nullptr;
    const bool counts = member(element, "Counts") != nullptr;
    if (value + values + statistics != 1 || (counts && !values)) {
        throw invalid_value("Specify one of Value, Values, StatisticValues");
    }
    if (value) {
        const double x = metrics::number(member_or_null(element, "Value"));
        return {1, x, x, x};
    }
    if (statistics) return statistic_values(member_or_null(element, "StatisticValues"));
    return value_list(element);
}

}  // namespace

CloudWatch::CloudWatch(std::string account, clock::ClockHandle clock,
                       std::unique_ptr<metrics::MetricStore> store)
    : account_(std::move(account)),
      clock_(std::move(clock)),
      store_(std::move(store)),
      catalog_(std::make_unique<Catalog>(account_, clock_)),
      ids_(std::make_shared<ids::RandomIds>()) {}

CloudWatch& CloudWatch::with_ids(ids::IdSourceHandle ids) {
    std::lock_guard lock(adapters_);
    ids_ = std::move(ids);
    return *this;
}

CloudWatch& CloudWatch::with_topics(std::shared_ptr<invocation::TopicPublication> topics) {
    std::lock_guard lock(adapters_);
    topics_ = std::move(topics);
    return *this;
}

CloudWatch& CloudWatch::with_events(std::shared_ptr<invocation::InternalEvents> events) {
    std::lock_guard lock(adapters_);
    events_ = std::move(events);
    return *this;
}

ids::IdSourceHandle CloudWatch::ids() const {
    std::lock_guard lock(adapters_);
    return ids_;
}

std::shared_ptr<invocation::TopicPublication> CloudWatch::topics() const {
    std::lock_guard lock(adapters_);
    return topics_;
}

CloudWatch& CloudWatch::with_acting(std::shared_ptr<const invocation::ActingAuthority> acting) {
    std::lock_guard lock(adapters_);
    acting_ = std::move(acting);
    return *this;
}

std::shared_ptr<const invocation::ActingAuthority> CloudWatch::acting() const {
    std::lock_guard lock(adapters_);
    return acting_;
}

std::shared_ptr<invocation::InternalEvents> CloudWatch::events() const {
    std::lock_guard lock(adapters_);
    return events_;
}

void CloudWatch::with_catalog_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                      std::shared_ptr<clients::catalog::ChangeLog> log,
                                      std::function<void(std::exception_ptr)> finished,
                                      std::chrono::milliseconds pause) {
    catalog_->start_loading(std::move(store), std::move(log), std::move(finished), pause);
}

CloudWatch::~CloudWatch() = default;

std::int64_t CloudWatch::now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_->now()).time_since_epoch().count();
}

std::vector<Sample> CloudWatch::parse_metrics(std::string_view region, const json& input,
                                              bool internal) const {
    reject(input, {"EntityMetricData", "StrictEntityValidation"});
    const std::string_view namespace_ = text(input, "Namespace");
    if (!internal && namespace_.starts_with("AWS/")) {
        throw invalid_value("AWS namespaces are reserved for internal measurements");
    }
    const json& data = array(input, "MetricData");
    if (data.empty() || data.size() > kMaxMetricData) {
        throw invalid_value("MetricData requires 1..1000 members");
    }
    const std::int64_t current = now();
    std::vector<Sample> samples;
    samples.reserve(data.size());
    for (const json& element : data) {
        Sample sample = metrics::identity(region, namespace_, element);
        if (member(element, "StorageResolution") != nullptr &&
            integer(element, "StorageResolution", 60) != 60) {
            throw invalid_value("Only standard resolution (60) is supported");
        }
        const json* timestamp = member(element, "Timestamp");
        sample.timestamp = timestamp == nullptr ? current : time(*timestamp);
        if (sample.timestamp < current - kPast || sample.timestamp > current + kFuture) {
            throw invalid_value("Timestamp must be within the past 14 days and next 2 hours");
        }
        sample.aggregate = element_aggregate(element);
        if (!sample.aggregate.finite()) throw invalid_value("Metric aggregate overflow");
        samples.push_back(std::move(sample));
    }
    return samples;
}

void CloudWatch::put_metrics(std::string_view region, const json& input, std::string_view creator) {
    const std::vector<Sample> samples = parse_metrics(region, input, false);
    // The root's identities are stored without a creator, as those of a store made before
    // identities named one.
    if (creator == models::iam::root_arn(account_)) creator = {};
    store_->write(samples, std::nullopt, now(), creator);
}

void CloudWatch::put_internal_metrics(std::string_view region, const json& input,
                                      const std::optional<std::string>& dedup, std::int64_t now) {
    store_->write(parse_metrics(region, input, true), dedup, now);
}

Range CloudWatch::range(const json& input) {
    Range window;
    window.start = time(member_or_null(input, "StartTime"));
    window.end = time(member_or_null(input, "EndTime"));
    window.period = integer(input, "Period", 60);
    const bool valid = window.start < window.end && window.end - window.start <= kMaxWindow &&
                       window.period >= 60 && window.period <= 86400 && window.period % 60 == 0;
    if (!valid) throw invalid_value("Invalid time range or standard period");
    window.start = metrics::minute_of(window.start);
    return window;
}

}  // namespace quoravin::services::cloudwatch
