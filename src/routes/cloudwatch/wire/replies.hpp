// CloudWatch replies: one operation's result (a JSON object with the AWS member names) or its
// AwsError rendered in the protocol the request arrived in: query XML, AWS JSON 1.0 or RPC v2
// CBOR. Stateless functions that never fail, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/request.hpp"
#include "models/xml.hpp"
#include "routes/cloudwatch/wire/decode.hpp"

namespace quoravin::routes::cloudwatch::wire {

inline constexpr std::string_view kXmlNamespace =
    "http://monitoring.amazonaws.com/doc/2010-08-01/";

// The XML nodes of the members of an object (none for any other value), in name order.
// Timestamp members' numbers of seconds become RFC 3339 texts; members whose names are not XML
// names are left out and characters XML 1.0 forbids become U+FFFD, so the document is always well
// formed.
std::vector<XmlNode> xml_members(const nlohmann::json& value);

// One element `name` holding `value` (lists as "member" children).
XmlNode xml(const std::string& name, const nlohmann::json& value);

// "1970-01-01T00:01:00Z" for 60, "1970-01-01T00:01:00.250Z" for 60.25 (a fraction to the
// nearest millisecond, written when it is not zero); nothing for a value that is no number of
// seconds within the years 0 to 9999.
std::optional<std::string> rfc3339_seconds(const nlohmann::json& value);

// The successful reply of `operation` with `result`, carrying "x-amzn-requestid".
AwsResponse success(WireProtocol protocol, std::string_view operation,
                    std::string_view request_id, const nlohmann::json& result);

// The refusal in `protocol`, carrying "x-amzn-requestid".
AwsResponse failure(WireProtocol protocol, const AwsError& error, std::string_view request_id);

// The refusal in the request's protocol, as the gateway writes its own (signature,
// authorization); the query form carries the request id in its document only.
AwsResponse error_response(const AwsRequest& request, const AwsError& error);

}  // namespace quoravin::routes::cloudwatch::wire
