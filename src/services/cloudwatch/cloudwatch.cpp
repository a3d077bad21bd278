/*
 * Holds the service's wiring and its metric intake. The setters and getters exchange collaborators
 * under one mutex, so they can be replaced while other threads work. Metric input is first turned
 * completely into samples and only then handed to the store in one write, so a fault in a later
 * element leaves nothing written. Public and internal writes share that parsing and differ in the
 * reserved namespaces, the creator and the de-duplication key.
 */
#include "services/cloudwatch/cloudwatch.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/invocation/topic_publication.hpp"

namespace quoravin::services::cloudwatch {

using metrics::Sample;
using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::int64_t kPast = 1209600;  // 14 days
constexpr std::int64_t kFuture = 7200;   // 2 hours

}  // namespace

// The catalog is built from the members, not from the parameters, which have been moved from by
// then. This depends on `account_` and `clock_` being declared before `catalog_`. Topics, events
// and acting authority start out null.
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

// Hands out a copy of the handle, as the other getters do, so the mutex is not held while the
// collaborator is used and a replacement does not pull it away from a running call.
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

// Defined here because the header only declares the store and catalog types, and destroying their
// unique pointers needs the complete types.
CloudWatch::~CloudWatch() = default;

// Rounds down rather than towards zero, so half a second before the epoch is -1.
std::int64_t CloudWatch::now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_->now()).time_since_epoch().count();
}

std::vector<Sample> CloudWatch::parse_metrics(std::string_view region, const PutMetricData& data,
                                              bool internal) const {
    *data.unsupported;
    const std::string& namespace_ = *data.namespace_;
    // The prefix is matched with its slash and case: "AWS/EC2" is refused, "AWSApp" is not.
    if (!internal && namespace_.starts_with("AWS/")) {
        throw invalid_value("AWS namespaces are reserved for internal measurements");
    }
    const auto& elements = *data.metric_data;
    // Read once, so samples without a timestamp share one time and are all judged against the same
    // window.
    const std::int64_t current = now();
    std::vector<Sample> samples;
    samples.reserve(elements.size());
    for (const auto& element : elements) {
        Sample sample = *element.identity;
        sample.region = std::string(region);
        *element.storage_resolution;
        sample.timestamp = element.timestamp->value_or(current);
        // Both ends are included. With `current` at 2000000, timestamps from 790400 to 2007200
        // pass.
        if (sample.timestamp < current - kPast || sample.timestamp > current + kFuture) {
            throw invalid_value("Timestamp must be within the past 14 days and next 2 hours");
        }
        sample.aggregate = *element.aggregate;
        samples.push_back(std::move(sample));
    }
    return samples;
}

void CloudWatch::put_metrics(std::string_view region, const PutMetricData& data,
                             std::string_view creator) {
    // Parsed before the store is touched; a refused element throws here and nothing is written.
    const std::vector<Sample> samples = parse_metrics(region, data, false);
    // The root's identities are stored without a creator, as those of a store made before
    // identities named one.
    if (creator == models::iam::root_arn(account_)) creator = {};
    store_->write(samples, std::nullopt, now(), creator);
}

void CloudWatch::put_internal_metrics(std::string_view region, const PutMetricData& data,
                                      const std::optional<std::string>& dedup, std::int64_t now) {
    // The given `now` goes to the store only. The timestamp window and the default timestamp still
    // come from the service's own clock inside `parse_metrics`.
    store_->write(parse_metrics(region, data, true), dedup, now);
}

}  // namespace quoravin::services::cloudwatch
