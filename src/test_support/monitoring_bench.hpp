// MonitoringBench: a CloudWatch service on an in-memory metric store and catalog, a manual clock
// at 2024-05-01T10:00:00Z, numbered identifiers, and recording stand-ins for SNS and the event
// bus, with helpers for the alarm tests. Included only by tests; one test thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "services/clock/clock.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/invocation/topic_publication.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::test_support {

// The refusal "InvalidParameterValue" (400) with `message`, as most CloudWatch faults are.
inline Refusal refused_value(std::string message) {
    return {"InvalidParameterValue", std::move(message), 400};
}

// Publishes nothing; keeps (region, topic, message) of each accepted call, and refuses the
// topics in `refused` as SNS refuses a topic that does not exist.
class RecordingTopics final : public services::invocation::TopicPublication {
  public:
    struct Published {
        std::string region, topic, message;
    };
    nlohmann::json publish(std::string_view region, std::string_view topic_arn,
                           std::string_view message) override {
        std::lock_guard lock(mutex_);
        if (refused.contains(std::string(topic_arn))) {
            throw models::error::AwsError::client("NotFound", "Topic does not exist");
        }
        published.push_back({std::string(region), std::string(topic_arn), std::string(message)});
        return nlohmann::json::object();
    }
    nlohmann::json topic_attributes(std::string_view, std::string_view topic_arn) override {
        std::lock_guard lock(mutex_);
        if (refused.contains(std::string(topic_arn))) {
            throw models::error::AwsError::client("NotFound", "Topic does not exist");
        }
        return {{"Attributes", {{"TopicArn", topic_arn}}}};
    }
    std::set<std::string> refused;
    std::vector<Published> published;

  private:
    std::mutex mutex_;
};

// Keeps (region, envelope) of each event; refuses every event while `refusing`.
class RecordingEvents final : public services::invocation::InternalEvents {
  public:
    void publish_internal(std::string_view region, const nlohmann::json& envelope) override {
        std::lock_guard lock(mutex_);
        if (refusing) {
            throw models::error::AwsError::client("ValidationException",
                                                  "Invalid internal event envelope");
        }
        events.emplace_back(std::string(region), envelope);
    }
    nlohmann::json queue_status() override { return nlohmann::json::object(); }
    bool refusing = false;
    std::vector<std::pair<std::string, nlohmann::json>> events;

  private:
    std::mutex mutex_;
};

struct MonitoringBench {
    static constexpr std::int64_t kStart = 1714557600;  // 2024-05-01T10:00:00Z
    static constexpr const char* kAccount = "123456789012";
    static constexpr const char* kRegion = "us-east-1";

    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(kStart)));
    std::shared_ptr<RecordingTopics> topics = std::make_shared<RecordingTopics>();
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    services::cloudwatch::CloudWatch service{
        kAccount, clock, services::cloudwatch::metrics::MetricStore::memory(kAccount)};

    MonitoringBench() {
        service.with_ids(std::make_shared<services::ids::SequentialIds>())
            .with_topics(topics)
            .with_events(events);
    }

    std::int64_t now() const {
        return std::chrono::floor<std::chrono::seconds>(clock->now()).time_since_epoch().count();
    }
    void advance(std::chrono::seconds step) { clock->advance(step); }

    nlohmann::json call(std::string_view operation, const nlohmann::json& input,
                        std::string_view region = kRegion) {
        return service.execute(region, routes::cloudwatch::request_of(operation, input));
    }
    // A valid PutMetricAlarm input on App/Latency (Maximum over 60 s, above 10), with `extra`
    // members over it.
    static nlohmann::json alarm_input(const std::string& name, const nlohmann::json& extra = {}) {
        nlohmann::json input = {{"AlarmName", name},
                                {"Namespace", "App"},
                                {"MetricName", "Latency"},
                                {"Statistic", "Maximum"},
                                {"Period", 60},
                                {"EvaluationPeriods", 1},
                                {"Threshold", 10},
                                {"ComparisonOperator", "GreaterThanThreshold"}};
        if (extra.is_object()) input.update(extra);
        return input;
    }
    void put_alarm(const std::string& name, const nlohmann::json& extra = {}) {
        call("PutMetricAlarm", alarm_input(name, extra));
    }
    // One Latency datum at `time` (Unix seconds).
    void put_metric(double value, std::int64_t time, const nlohmann::json& extra = {}) {
        nlohmann::json datum = {{"MetricName", "Latency"}, {"Value", value}, {"Timestamp", time}};
        if (extra.is_object()) datum.update(extra);
        call("PutMetricData", {{"Namespace", "App"}, {"MetricData", {datum}}});
    }
    nlohmann::json stored_alarm(const std::string& name) { return service.alarm(kRegion, name); }
    nlohmann::json document() { return service.catalog().document(); }
    std::string topic(const std::string& name) const {
        return std::string("arn:aws:sns:") + kRegion + ":" + kAccount + ":" + name;
    }
};

}  // namespace quoravin::test_support
