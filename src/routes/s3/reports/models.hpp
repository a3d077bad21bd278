// MODELS: the S3 model of the report-configuration and metadata-table operations, botocore's
// published S3 model reduced to them (scripts/report_model.py) and compiled in. Parsed and
// validated once (on first use, or at start through `warm_up`), read-only afterwards; safe to
// read from any thread without a lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::routes::s3::reports::models {

// The compiled-in model text (generated from third_party/aws-models/s3).
std::string_view text();

// The parsed model, with "metadata", "operations" and "shapes". Throws std::runtime_error
// "validated pinned family models" when the compiled-in text does not parse or validate.
const nlohmann::json& MODELS();

// Checks `model` as the codec needs it: a valid service model (every reference names a shape)
// whose operations include the 16 report-configuration operations, each with an input, and
// whose Put operations name a payload member of their input. Throws std::runtime_error naming
// the first fault.
void validate(const nlohmann::json& model);

// Parses and validates MODELS now, so that a bad build stops the start instead of failing a
// request. Throws as `MODELS`.
void warm_up();

}  // namespace quoravin::routes::s3::reports::models
