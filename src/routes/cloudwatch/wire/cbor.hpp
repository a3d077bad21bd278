// The CBOR codec of CloudWatch's RPC v2 CBOR protocol: a reader that turns one data item into the
// JSON value the service reads, and a canonical writer of JSON values. Stateless functions, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quoravin::routes::cloudwatch::wire {

// Nesting bound of request bodies: arrays, maps and tags each count as a level; the 128th fails.
inline constexpr int kMaxDepth = 127;

// The JSON value of exactly one well-formed CBOR data item (definite and indefinite lengths, half,
// single and double floats). Throws AwsError "InvalidParameterValue" (400): "Invalid CBOR" for a
// body that is not one well-formed item (trailing bytes, truncation, a simple value other than
// false, true, null and undefined, invalid UTF-8, a 128th level); else the first conversion
// fault: "Integer out of range", "Nonfinite number", "Map keys must be text" or "Unsupported CBOR
// value" (byte strings and every tag but 1, whose inner item is taken unchanged).
nlohmann::json read_cbor(std::string_view bytes);

// Whether a member of this name holds timestamps: "Timestamp", "Timestamps", "LastModified",
// "StateUpdatedTimestamp", "StateTransitionedTimestamp", "AlarmConfigurationUpdatedTimestamp".
bool timestamp(std::string_view name);

// The canonical CBOR bytes of `value` held by the member `member` (empty at the top): definite
// lengths, shortest heads, each float in the shortest of half, single and double precision that
// holds it exactly, map keys shortest first then bytewise; numbers under timestamp members as
// tag 1 around a float.
std::string to_cbor(const nlohmann::json& value, std::string_view member = {});

}  // namespace quoravin::routes::cloudwatch::wire
