/*
 * Turns an operation's JSON result or an AwsError into a reply in the caller's wire protocol; a
 * switch picks the JSON, CBOR or query XML writer. For XML, xml_members walks an object and hands
 * its members to xml, which decides from the member's name whether its numbers are times. element
 * then recurses through lists and goes back to xml_members for nested objects. Times pass through
 * rfc3339_seconds and text through xml_safe. The JSON and query writers are const statics shared
 * by the calls.
 */
#include "routes/cloudwatch/wire/replies.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "models/utf8.hpp"
#include "routes/cloudwatch/wire/cbor.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::routes::cloudwatch::wire {

namespace {

using nlohmann::json;

constexpr std::string_view kJsonType = "application/x-amz-json-1.0";

// Built on the first call, when C++ makes other threads wait for the construction, and shared as
// const afterwards.
const protocol::reply::QueryReply& query_reply() {
    static const protocol::reply::QueryReply reply{std::string(kXmlNamespace)};
    return reply;
}

const protocol::reply::JsonReply& json_reply() {
    static const protocol::reply::JsonReply reply{std::string(kJsonType)};
    return reply;
}

// Bytes from 0x80 up pass here as parts of multi-byte characters; whether they form valid UTF-8 is
// left to the last step of xml_name.
bool name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// An XML name without a namespace prefix: a letter, "_" or non-ASCII first, then also digits,
// "-" and "."; valid UTF-8 throughout.
bool xml_name(std::string_view name) {
    // Plain char may be signed: without the cast a byte such as 0xC3 would be negative and fail
    // the test for 0x80 and up.
    if (name.empty() || !name_start(static_cast<unsigned char>(name.front()))) return false;
    for (unsigned char c : name) {
        const bool ok = name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return models::utf8::valid(name);
}

bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text with every character XML 1.0 forbids (and ill-formed UTF-8) as U+FFFD.
std::string xml_safe(std::string_view text) {
    // Ordinary ASCII is copied without decoding. DEL (0x7F) takes the slower path too, but
    // xml_char accepts it, so it is kept.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 ? byte < 0x7f : byte == 0x9 || byte == 0xA || byte == 0xD;
    });
    if (plain) return std::string(text);
    std::string out;
    for (char32_t c : models::utf8::decode_lossy(text)) {
        models::utf8::append(out, xml_char(c) ? c : models::utf8::replacement);
    }
    return out;
}

// A string gives its content, without the quotes and escapes of JSON notation; the other scalars
// take their JSON text.
std::string leaf_text(const json& value) {
    if (value.is_string()) return xml_safe(value.get_ref<const std::string&>());
    return xml_safe(protocol::reply::json_text(value));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // The shift moves day 0 to 0000-03-01. Years then begin in March, so a leap day is the last
    // day of its year and cannot upset the month arithmetic. Day 0 of the input becomes 719468:
    // era 4, day 135080 of the era, year 369 of the era, day 306 of that year, month 10 after
    // March, which is 1970-01-01.
    days += 719468;
    // 146097 is the number of days in 400 years. Integer division truncates toward zero, so a
    // negative count is lowered first to get the floor; doe is then never negative.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

XmlNode element(const std::string& name, const json& value, bool stamped) {
    // A value that is no usable time falls through and is written as it is: 1e300 gives "1e+300"
    // and a string stays that string.
    if (stamped) {
        if (auto text = rfc3339_seconds(value)) return XmlNode::leaf(name, *text);
    }
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
        case json::value_t::binary:
            return XmlNode(name);
        case json::value_t::array: {
            XmlNode node(name);
            // Items inherit the flag, so a list under a timestamp name becomes a list of times.
            // Objects do not: xml_members judges their members by their own names.
            for (const auto& item : value) node.add_child(element("member", item, stamped));
            return node;
        }
        case json::value_t::object:
            return XmlNode(name).children(xml_members(value));
        default:
            return XmlNode::leaf(name, leaf_text(value));
    }
}

// Leaves the request id to the callers, which add it for results and refusals alike.
AwsResponse cbor_reply(std::uint16_t status, std::string body) {
    return AwsResponse(status, "application/cbor", std::move(body))
        .with_header("smithy-protocol", "rpc-v2-cbor");
}

// The refusal in `protocol`; the JSON and CBOR forms carry the request id header, the query form
// its RequestId element.
AwsResponse protocol_error(WireProtocol protocol, const AwsError& error,
                           std::string_view request_id) {
    switch (protocol) {
        case WireProtocol::Json:
            return json_reply().error(error, request_id);
        case WireProtocol::Cbor: {
            return cbor_reply(error.status, to_cbor(protocol::reply::error_document(
                                                error, protocol::reply::ErrorDetail::dropped)))
                .with_header("x-amzn-errortype", error.code)
                .with_header("x-amzn-requestid", std::string(request_id));
        }
        // Leaving the switch instead of returning here gives the function a final return, which
        // also covers a value outside the enumerators.
        case WireProtocol::Query:
            break;
    }
    return query_reply().error(error, request_id);
}

}  // namespace

std::optional<std::string> rfc3339_seconds(const json& value) {
    if (!value.is_number()) return std::nullopt;
    std::int64_t seconds;
    std::int64_t millis = 0;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Checked before scaling: 1e12 seconds is 1e15 milliseconds, well within int64, while
        // llround of a NaN or of 1e300 gives an unspecified result.
        if (!std::isfinite(number) || std::fabs(number) > 1e12) return std::nullopt;
        const std::int64_t all = std::llround(number * 1000.0);
        // Rounds down so that millis stays within 0 to 999. For -0.25, all is -250, seconds
        // becomes -1 and millis 750, which reads 23:59:59.750 of the day before.
        seconds = all / 1000 - (all % 1000 < 0 ? 1 : 0);
        millis = all - seconds * 1000;
    } else if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Must come before the cast: 18446744073709551615 would turn into -1 and pass the range
        // check below as a time in 1969.
        if (number > 253402300799ULL) return std::nullopt;
        seconds = static_cast<std::int64_t>(number);
    } else {
        seconds = value.get<std::int64_t>();
    }
    // The bounds are the first second of year 0 and the last of year 9999, so the year fits four
    // digits. They are tested after the rounding above, which can carry into the next second.
    if (seconds < -62167219200LL || seconds > 253402300799LL) return std::nullopt;
    // Floor division again: second -1 gives day -1 and rest 86399, that is 23:59:59.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t year;
    unsigned month, day;
    civil(days, year, month, day);
    const std::string fraction = millis == 0 ? "" : fmt::format(".{:03}", millis);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", year, month, day, rest / 3600,
                       rest / 60 % 60, rest % 60, fraction);
}

XmlNode xml(const std::string& name, const json& value) {
    return element(name, value, timestamp(name));
}

std::vector<XmlNode> xml_members(const json& value) {
    std::vector<XmlNode> out;
    if (!value.is_object()) return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!xml_name(it.key())) continue;
        out.push_back(xml(it.key(), it.value()));
    }
    return out;
}

AwsResponse success(WireProtocol protocol, std::string_view operation,
                    std::string_view request_id, const json& result) {
    switch (protocol) {
        case WireProtocol::Json:
            return json_reply().success(request_id, result);
        case WireProtocol::Cbor:
            return cbor_reply(200, to_cbor(result))
                .with_header("x-amzn-requestid", std::string(request_id));
        case WireProtocol::Query:
            break;
    }
    // The operation names the document's elements: only a known operation gets here.
    return query_reply()
        .success(operation, request_id, xml_members(result))
        .with_header("x-amzn-requestid", std::string(request_id));
}

// protocol_error has already set the id header for JSON and CBOR, so adding it for the query form
// alone avoids a duplicate. It is added here and not there because error_response needs the query
// form without it.
AwsResponse failure(WireProtocol protocol, const AwsError& error, std::string_view request_id) {
    auto out = protocol_error(protocol, error, request_id);
    if (protocol == WireProtocol::Query) {
        out.with_header("x-amzn-requestid", std::string(request_id));
    }
    return out;
}

AwsResponse error_response(const AwsRequest& request, const AwsError& error) {
    return protocol_error(protocol(request), error, request.request_id);
}

}  // namespace quoravin::routes::cloudwatch::wire
