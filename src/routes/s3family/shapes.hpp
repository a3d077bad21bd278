// Conversions between the wire forms of S3-family requests and replies and JSON values keyed by
// the member names of a service model's shapes. `model` is one family's service model document
// and a reference is a member reference of it ({"shape": …, "location"…, "locationName"…}).
// Pure functions over immutable models; safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"

namespace pugi {
class xml_node;
}

namespace quoravin::routes::s3family {

// "InvalidRequest" "Invalid S3 family request" (400), every refusal of the codec.
AwsError invalid_request();

// How the S3-family routes read the members of a decoded call (its IAM rows, a decoder's own
// checks): a member of another type than the read asks for (null included) is absent, and
// nothing is refused; `find` gives a null member as it stands.
inline constexpr quoravin::models::aws::json_members::Rules decoded_members{
    .wrong_type = quoravin::models::aws::json_members::Rules::WrongType::absent,
    .null_is_absent = false};

// The member `key` of a JSON object; a shared null value when `object` is no object or lacks it.
const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key);
// As above; the shared null value when `object` is nullptr.
const nlohmann::json& member_of(const nlohmann::json* object, std::string_view key);
// True when `object` holds `key` with the value true.
bool flag(const nlohmann::json& object, std::string_view key);

// The shape a reference names; nullptr when it names none.
const nlohmann::json* target_shape(const nlohmann::json& model, const nlohmann::json& reference);
// The `type` of the shape a reference names; empty when it names none.
std::string_view target_type(const nlohmann::json& model, const nlohmann::json& reference);
// The reference's `locationName`, else `fallback`.
std::string_view wire_name(const nlohmann::json& reference, std::string_view fallback);
// The reference's `location`; empty when it has none.
std::string_view location(const nlohmann::json& reference);

// One text converted by the type of the reference's target: booleans exactly "true"/"false",
// integers with an optional sign within 64 bits, finite decimal floating-point numbers; any
// other type keeps the text. Throws `invalid_request()` for text the type does not accept.
nlohmann::json field(const nlohmann::json& model, const nlohmann::json& reference,
                     std::string_view text);

// `value` with structure keys translated: incoming (`outgoing` false) from wire names to member
// names, outgoing from member names to wire names, recursively through lists and maps; keys
// naming no member are copied, scalars are neither checked nor converted. Throws
// `invalid_request()` when two keys land on one name or a structure shape has no members.
nlohmann::json json_shape(const nlohmann::json& model, const nlohmann::json& reference,
                          const nlohmann::json& value, bool outgoing);

// An XML element read as a JSON value of the reference's shape; element names are compared on
// their local part. Throws `invalid_request()` for a repeated or undeclared child of a
// structure, a bad map entry, a scalar the type refuses, or nesting past 64 elements.
nlohmann::json xml_value(const nlohmann::json& model, const nlohmann::json& reference,
                         const pugi::xml_node& element);

}  // namespace quoravin::routes::s3family
