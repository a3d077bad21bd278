// The API model check of S3 Tables: a call's decoded members are held against the shapes of the
// service's published API model before the operation runs. The model is read once, on first use,
// and kept for the life of the process; the check itself keeps nothing and is safe from any
// thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quoravin::routes::s3tables {

namespace validate_input {

// The S3 Tables API model (`operations`, `shapes`, …) built into the executable.
struct Models {
    // Parsed on the first call; throws std::runtime_error when the built-in model cannot be read.
    const nlohmann::json& get() const;
};
inline constexpr Models MODELS{};

}  // namespace validate_input

// Deepest nesting `validate_shape` follows; a value nested deeper is refused.
inline constexpr int max_shape_depth = 64;

// Checks `value` against the shape `reference` names in `model` (`reference` is an object whose
// member `shape` names it), `depth` levels down. Structures check their required and declared
// members and a union's single member, lists their bounds, strings their UTF-8 length and enum,
// integers that they fit a signed 64-bit integer within their bounds, booleans their type; a
// shape marked `document` takes any JSON value, and other types (timestamps) take anything.
// Throws "BadRequestException" "Invalid S3 Tables request" (400) for the first fault.
void validate_shape(const nlohmann::json& model, const nlohmann::json& reference,
                    const nlohmann::json& value, int depth);

// The API model check of one call: the operation must be one the model lists (else
// "NotImplementedException" "Unknown S3 Tables operation" (501), before any input check) and
// `input` must conform to its input shape (validate_shape from depth 0).
void check_input(std::string_view operation, const nlohmann::json& input);

}  // namespace quoravin::routes::s3tables
