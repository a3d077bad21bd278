/*
 * Decodes a LookupEvents body one member at a time. Each reader returns an empty optional for an
 * absent member, the value for a good one, or a refusal stored in place of the value. A bad member
 * therefore does not throw here and does not stop the others from being read; the refusal travels
 * with the input. Only a body that is no object throws at once.
 */
#include "routes/cloudtrail/requests.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "models/aws/json_members.hpp"
#include "services/cloudtrail/event_history.hpp"

namespace quoravin::routes::cloudtrail {

namespace {

using nlohmann::json;
namespace svc = services::cloudtrail;
using models::aws::json_members::Members;
using svc::invalid_history_request;

// A request's members are read as they stand, null included: each is judged where it is read.
constexpr models::aws::json_members::Rules request_rules{.null_is_absent = false};

// Compared exactly, case included: "eventname" is not a known key.
constexpr std::string_view attribute_keys[] = {"EventId",      "ReadOnly",    "Username",
                                               "EventName",    "AccessKeyId", "EventSource",
                                               "ResourceName", "ResourceType"};

// Absence is the one accepted form. The text "insight" has its own refusal, and any other value,
// null included, is an invalid category.
svc::Member<std::optional<std::string>> event_category(const Members& given) {
    const auto* category = given.find("EventCategory");
    if (category == nullptr) return std::optional<std::string>();
    if (category->is_string() && *category == "insight") {
        return svc::Member<std::optional<std::string>>::refused(AwsError(
            "UnsupportedOperationException", "CloudTrail Insights is not implemented", 400));
    }
    return svc::Member<std::optional<std::string>>::refused(
        invalid_history_request("InvalidEventCategoryException"));
}

svc::Member<std::optional<std::size_t>> max_results(const Members& given) {
    const auto* member = given.find("MaxResults");
    if (member == nullptr) return std::optional<std::size_t>();
    std::optional<std::uint64_t> count;
    // A JSON integer may be stored signed or unsigned, so a non-negative one is taken from either
    // form. A float such as 10.0, a text or null leaves the count empty and is refused below.
    if (member->is_number_unsigned()) {
        count = member->get<std::uint64_t>();
    } else if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
        count = static_cast<std::uint64_t>(member->get<std::int64_t>());
    }
    // 1 and 50 pass; 0 and 51 are refused.
    if (!count || *count < 1 || *count > 50) {
        return svc::Member<std::optional<std::size_t>>::refused(
            invalid_history_request("InvalidMaxResultsException"));
    }
    return std::optional<std::size_t>(*count);
}

// Seconds since the epoch as milliseconds: a finite number below 9e12 in magnitude.
svc::Member<std::optional<std::int64_t>> time_member(const Members& given, std::string_view name) {
    using Time = svc::Member<std::optional<std::int64_t>>;
    const auto* value = given.find(name);
    if (value == nullptr) return std::optional<std::int64_t>();
    const auto out_of_range = [] {
        return Time::refused(invalid_history_request("InvalidTimeRangeException"));
    };
    if (value->is_number_integer()) {
        // The integer test above is also true for unsigned numbers, so the unsigned form is split
        // off here and read at its full range.
        if (value->is_number_unsigned()) {
            auto seconds = value->get<std::uint64_t>();
            // The bound is checked before the cast and the multiplication: a larger unsigned value
            // could turn negative or overflow, while anything below 9e12 gives less than 9e15
            // milliseconds, well within 64 bits.
            if (seconds >= 9'000'000'000'000ULL) return out_of_range();
            return std::optional<std::int64_t>(static_cast<std::int64_t>(seconds) * 1000);
        }
        auto seconds = value->get<std::int64_t>();
        if (seconds <= -9'000'000'000'000LL || seconds >= 9'000'000'000'000LL) {
            return out_of_range();
        }
        return std::optional<std::int64_t>(seconds * 1000);
    }
    if (value->is_number_float()) {
        auto seconds = value->get<double>();
        // NaN compares false with any bound, so it needs the finiteness test; converting it or an
        // infinity to an integer would be undefined.
        if (!std::isfinite(seconds) || std::fabs(seconds) >= 9e12) return out_of_range();
        // Fractions of a millisecond are cut toward zero: 1.5 gives 1500, and -0.0015 gives -1.
        return std::optional<std::int64_t>(static_cast<std::int64_t>(std::trunc(seconds * 1000.0)));
    }
    // Text, booleans and null end here, refused like a time out of range.
    return out_of_range();
}

svc::Member<std::optional<svc::LookupAttribute>> lookup_attribute(const Members& given) {
    using Attribute = svc::Member<std::optional<svc::LookupAttribute>>;
    const auto refused = [] {
        return Attribute::refused(invalid_history_request("InvalidLookupAttributesException"));
    };
    const auto* member = given.find("LookupAttributes");
    if (member == nullptr) return std::optional<svc::LookupAttribute>();
    // At most one attribute is taken; an empty list then counts as no attribute at all.
    if (!member->is_array() || member->size() > 1) return refused();
    if (member->empty()) return std::optional<svc::LookupAttribute>();
    const auto& element = member->front();
    if (!element.is_object()) return refused();
    auto key = element.find("AttributeKey");
    auto value = element.find("AttributeValue");
    if (key == element.end() || !key->is_string() || value == element.end() ||
        !value->is_string()) {
        return refused();
    }
    svc::LookupAttribute attribute{key->get<std::string>(), value->get<std::string>()};
    const bool known = std::find(std::begin(attribute_keys), std::end(attribute_keys),
                                 attribute.key) != std::end(attribute_keys);
    // The length is counted in bytes, so 2000 bytes pass and 2001 do not. ReadOnly takes just the
    // lower-case words "true" and "false".
    if (!known || attribute.value.empty() || attribute.value.size() > 2000 ||
        (attribute.key == "ReadOnly" && attribute.value != "true" && attribute.value != "false")) {
        return refused();
    }
    return std::optional<svc::LookupAttribute>(std::move(attribute));
}

svc::Member<std::optional<std::string>> next_token(const Members& given) {
    const auto* member = given.find("NextToken");
    if (member == nullptr) return std::optional<std::string>();
    // The type is tested first because get_ref throws on a value that is not a string. The limit
    // is in bytes too, and a token of exactly that size passes.
    if (!member->is_string() ||
        member->get_ref<const std::string&>().size() > svc::max_token_bytes) {
        return svc::Member<std::optional<std::string>>::refused(
            invalid_history_request("InvalidNextTokenException"));
    }
    return std::optional<std::string>(member->get<std::string>());
}

}  // namespace

svc::LookupEvents lookup_events(const json& body) {
    if (!body.is_object()) throw invalid_history_request("InvalidLookupAttributesException");
    const Members given(body, request_rules);
    svc::LookupEvents out;
    out.event_category = event_category(given);
    out.max_results = max_results(given);
    out.start_time = time_member(given, "StartTime");
    out.end_time = time_member(given, "EndTime");
    out.lookup_attribute = lookup_attribute(given);
    out.next_token = next_token(given);
    // Gives the member as sent, unconverted; an absent member and an explicit null both become
    // null.
    const auto raw = [&](const char* name) {
        const auto* member = given.find(name);
        return member == nullptr ? json(nullptr) : *member;
    };
    // The order is fixed and gaps are filled with null, so a body with only StartTime 5 gives [5,
    // null, null]. MaxResults and NextToken are left out, so a different page size or token leaves
    // the scope unchanged.
    out.scope = json::array({raw("StartTime"), raw("EndTime"), raw("LookupAttributes")});
    return out;
}

}  // namespace quoravin::routes::cloudtrail
