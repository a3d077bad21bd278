// DynamoInput: the parsed JSON body of one DynamoDB request with typed member readers that refuse
// a member of the wrong JSON type the way AWS's deserializer does ("SerializationException", 400,
// naming the token or class). Value rules (lengths, patterns, enumerations) belong to the
// decoders. Readers never change the input; nested inputs are views that share the body, so they
// stay valid on their own. Safe to share read-only between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/error.hpp"

namespace quoravin::routes::dynamodb::decode::input {

// A UTC date-time with millisecond precision, wide enough for DynamoDB's years -262144 to 262143.
using Timestamp = std::chrono::sys_time<std::chrono::milliseconds>;

// The most nested arrays and objects a body may open; deeper bodies are malformed. Leaves room
// for 32 levels of maps and lists inside the deepest request members.
inline constexpr std::size_t max_depth = 128;

class DynamoInput {
public:
    // An input without members.
    DynamoInput();

    // Zero bytes give an input without members; text that is not one JSON value (blanks only,
    // trailing characters, nesting past max_depth) is "Malformed JSON request body"; a value
    // other than an object is "Start of list found where not expected".
    static DynamoInput parse(std::string_view body);

    // The whole object, members in byte order of their names.
    const nlohmann::json& members() const { return *object_; }
    // The member's value, or nullptr when it is missing or null.
    const nlohmann::json* find(std::string_view name) const;

    // Every reader but `has` gives nothing for a missing or null member.
    bool has(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;
    // Integers as written (above 2^63-1 clamped); decimals rounded down, then clamped.
    std::optional<std::int64_t> long_integer(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;
    // Seconds since the epoch, possibly fractional, to whole milliseconds (half away from zero).
    std::optional<Timestamp> timestamp(std::string_view name) const;
    std::optional<std::vector<std::string>> strings(std::string_view name) const;
    // References into the body.
    const nlohmann::json* map(std::string_view name) const;
    std::optional<std::vector<const nlohmann::json*>> maps(std::string_view name) const;
    // Views sharing the body; `class_name` is the AWS shape named in the refusals.
    std::optional<DynamoInput> structure(std::string_view name, std::string_view class_name) const;
    std::optional<std::vector<DynamoInput>> structures(std::string_view name,
                                                       std::string_view class_name) const;
    std::optional<std::vector<std::pair<std::string, DynamoInput>>> entries(
        std::string_view name, std::string_view class_name) const;
    std::optional<std::vector<std::pair<std::string, std::vector<DynamoInput>>>> entry_lists(
        std::string_view name, std::string_view class_name) const;

private:
    DynamoInput(std::shared_ptr<const nlohmann::json> owner, const nlohmann::json* object)
        : owner_(std::move(owner)), object_(object) {}
    DynamoInput view(const nlohmann::json& object) const { return DynamoInput(owner_, &object); }
    std::vector<DynamoInput> structures_of(const nlohmann::json& value,
                                           std::string_view class_name) const;

    std::shared_ptr<const nlohmann::json> owner_;
    const nlohmann::json* object_;
};

// A decoded date-time as an instant; times past the instant's range (years 1678 to 2261) are
// held at its ends, which compare the same way with every stored time.
models::date_time::Instant instant_of(Timestamp stamp);

// "SerializationException" (400) with the message.
AwsError serialization(std::string message);

// The text of a JSON string; any other value is refused with AWS's token wording.
std::string string(const nlohmann::json& value);
// A JSON boolean, or a string "1", "YES", "TRUE", "0", "NO", "FALSE" in any ASCII case.
bool boolean(const nlohmann::json& value);
// The refusal of an array or an object where a scalar of java.lang.{class_name} was expected.
AwsError structural(const nlohmann::json& value, std::string_view class_name);

}  // namespace quoravin::routes::dynamodb::decode::input

namespace quoravin::routes::dynamodb::decode {
using input::DynamoInput;
}
