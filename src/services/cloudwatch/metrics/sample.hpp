// The records that pass between the CloudWatch request layer and the metric store (a Sample and
// its Aggregate, models/cloudwatch/sample.hpp), the rules that turn request members into an
// identity, and the stored forms of both (the metric id, the dimensions column and the bucket
// payload). Plain values and stateless functions, safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/cloudwatch/sample.hpp"

namespace quoravin::services::cloudwatch::metrics {

using models::cloudwatch::Aggregate;
using models::cloudwatch::Dimensions;
using models::cloudwatch::Sample;

// The identity of a metric from the request's region and Namespace and the member that carries
// MetricName, Dimensions and Unit. The timestamp is 0 and the aggregate {1, 0, 0, 0}. Throws
// AwsError (400) for the first fault in the order namespace, name, dimensions, unit.
Sample identity(std::string_view region, std::string_view namespace_, const nlohmann::json& member);

// The member's Dimensions, sorted by name; the empty list when absent.
Dimensions dimensions(const nlohmann::json& member);

// The member's Unit, one of the 27 CloudWatch units; "None" when absent.
std::string unit(const nlohmann::json& member);

// A finite metric value of magnitude at most 2^360. Throws "Metric values must be numeric" for
// anything but a JSON number, "Metric value outside supported range" past the bound.
double number(const nlohmann::json& value);

// The metric id: compact JSON [region, namespace, name, [[dimension, value], ...]]. It is the
// database key and part of every sealing context, so its bytes never change: strings raw UTF-8
// with only quotation mark, backslash and control characters escaped.
std::string metric_id(const Sample& sample);

// The dimensions alone as compact JSON, "[]" when there are none.
std::string dimensions_json(const Dimensions& dimensions);

// {"count":..,"sum":..,"min":..,"max":..} with each number in its shortest exact decimal form.
std::string payload(const Aggregate& aggregate);

// Reads a payload back: the four members required, others ignored. Throws std::runtime_error.
Aggregate read_payload(std::string_view text);

// The sealing purpose of a bucket payload: metric id + "|" + unit + "|" + minute.
std::string bucket_purpose(std::string_view metric, std::string_view unit, std::int64_t minute);

// The start of the UTC minute of a time, rounded toward negative infinity.
std::int64_t minute_of(std::int64_t time);

}  // namespace quoravin::services::cloudwatch::metrics
