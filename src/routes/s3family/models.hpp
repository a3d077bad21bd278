// The S3-family service models built into the executable: one immutable JSON object keyed by
// family name ("s3control", "s3outposts", "s3tables", "s3vectors", "s3files"), each value the
// family's published service model. Built once (`warm_up`, at start) and only read afterwards;
// safe to use from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::routes::s3family::models {

// The collection, built on first use.
const nlohmann::json& collection();

// The model of one family; an empty object for a family the collection does not hold.
const nlohmann::json& model(std::string_view family);

// Checks that one service model can drive a codec: it has its `metadata.protocol`,
// `operations` and `shapes`, and every shape reference names a shape of it. Throws
// std::runtime_error naming the first fault (`name` names the model).
void validate_model(const nlohmann::json& model, std::string_view name);

// Checks that a collection can drive the codec: every family has its `metadata.protocol`,
// `operations` and `shapes`, and every shape reference names a shape of its model. Throws
// std::runtime_error naming the first fault.
void validate(const nlohmann::json& collection);

// Builds the operation index with its path patterns and the validated collection now, so that
// a bad build stops the start instead of failing a request. Throws std::runtime_error with
// "pinned validated S3 models" (the index) or "validated pinned family models" (the models).
void warm_up();

}  // namespace quoravin::routes::s3family::models
