/*
 * Turns the JSON members of a CloudWatch Logs call into the typed request that the service takes.
 * `request_of_body` finds the operation in a constant table and runs the decoder of its row, which
 * is put together from small readers of single members. A reader that meets a bad value returns a
 * member carrying the refusal instead of throwing, so the rest of the input is still decoded.
 * Throwing is left to a body that is no object and to an operation that is unknown or has no
 * decoder. Many readers differ only in how they treat null, which `given` counts as present and
 * `found` as absent.
 */
#include "routes/logs/requests.hpp"

#include <limits>

#include "models/error.hpp"
#include "models/json/members.hpp"
#include "routes/json_input.hpp"
#include "services/logs/names.hpp"

namespace quoravin::routes::logs {

namespace {

using nlohmann::json;
namespace svc = services::logs;
using services::logs::invalid_parameter;

// The largest signed 64-bit value, 9223372036854775807. `log_events` compares unsigned timestamps
// with it before converting them, since a larger one would not fit the signed field.
constexpr auto time_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

using json_input::JsonInput;

// The member as `read` reads it, or the refusal it throws.
template <class T, class Read>
svc::Member<T> decoded(Read read) {
    // Catching here keeps one bad member from ending the decoding of the others. Only AwsError is
    // turned into a refusal; another exception, such as a failed allocation, passes through to the
    // caller.
    try {
        return read();
    } catch (const AwsError& error) {
        return svc::Member<T>::refused(error);
    }
}

// The member as it stands, null included.
const json* given(const json& members, std::string_view name) {
    // On a value that is no object, `find` gives `end()`, so the result is null rather than an
    // error. The pointer refers into `members` and is valid only as long as that value lives
    // unchanged.
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &*found;
}

// The member unless it is absent or null.
const json* found(const json& members, std::string_view name) {
    const auto* value = given(members, name);
    return value == nullptr || value->is_null() ? nullptr : value;
}

// Null counts as not given here, unlike in a test of `given` against nullptr.
bool has(const JsonInput& in, std::string_view name) {
    return found(in.members(), name) != nullptr;
}

svc::OptionalText text(const JsonInput& in, std::string_view name) {
    return decoded<std::optional<std::string>>([&] { return in.text(name); });
}

svc::Text required(const JsonInput& in, std::string_view name) {
    return decoded<std::string>([&] { return in.required(name); });
}

svc::Flag boolean(const JsonInput& in, std::string_view name) {
    return decoded<std::optional<bool>>([&] { return in.boolean(name); });
}

svc::Count integer(const JsonInput& in, std::string_view name) {
    return decoded<std::optional<std::uint64_t>>([&] { return in.integer(name); });
}

svc::OptionalTexts optional_strings(const JsonInput& in, std::string_view name) {
    return decoded<std::optional<std::vector<std::string>>>(
        [&]() -> std::optional<std::vector<std::string>> {
            // Absent and null are settled here as no list, so `in.strings` runs only on a value
            // that is there. The plain `strings` reader below has no such step and leaves absence
            // to `in.strings`.
            if (found(in.members(), name) == nullptr) return std::nullopt;
            return in.strings(name);
        });
}

svc::Texts strings(const JsonInput& in, std::string_view name) {
    return decoded<std::vector<std::string>>([&] { return in.strings(name); });
}

// Keeps three cases apart: an absent member gives a default Selector, a text gives {true, text},
// and anything else gives {true, none}. So {"metricName": null} and {"metricName": 5} both count
// as given but without a usable text, and nothing is refused here.
svc::Selector selector(const json& members, std::string_view name) {
    const auto* value = given(members, name);
    if (value == nullptr) return {};
    return {true, value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt};
}

// The member when it is a JSON string; none otherwise.
svc::OptionalText string_or_none(const json& members, std::string_view name) {
    return models::json::string_member(members, name);
}

// Absent or null: none; else a map of texts, or "tags must be a string map".
svc::TagMap tags(const json& members) {
    const auto* value = found(members, "tags");
    if (value == nullptr) return std::map<std::string, std::string>();
    const auto refused = [] {
        return svc::TagMap::refused(invalid_parameter("tags must be a string map"));
    };
    if (!value->is_object()) return refused();
    std::map<std::string, std::string> out;
    for (const auto& [key, item] : value->items()) {
        // One value that is no text refuses the whole map, so a partly read one is never returned:
        // {"a": "x", "b": 1} yields the refusal, not {"a": "x"}.
        if (!item.is_string()) return refused();
        out.emplace(key, item.get<std::string>());
    }
    return out;
}

// Gathers both ways of naming a group without choosing between them. Both are read as required, so
// the one the caller left out normally holds a refusal, which matters only if the operation reads
// that member. `log_group_name_given` and `log_group_name_set` differ for null alone:
// {"logGroupName": null} makes the first true and the second false.
svc::GroupReference group_reference(const JsonInput& members) {
    svc::GroupReference out;
    out.log_group_name = required(members, "logGroupName");
    out.log_group_name_given = given(members.members(), "logGroupName") != nullptr;
    out.log_group_name_set = has(members, "logGroupName");
    out.identifier = selector(members.members(), "logGroupIdentifier");
    out.log_group_identifier = required(members, "logGroupIdentifier");
    return out;
}

// Serves the operations whose page size is called "limit"; `describe_queries` builds its page
// itself because it also accepts another name.
svc::PageRequest page(const JsonInput& members) {
    return {integer(members, "limit"), text(members, "nextToken")};
}

svc::Member<std::vector<models::logs::StoredLogEvent>> log_events(const json& members) {
    using Events = svc::Member<std::vector<models::logs::StoredLogEvent>>;
    std::vector<models::logs::StoredLogEvent> out;
    const auto* items = found(members, "logEvents");
    // An absent or null list gives an empty batch, not a refusal; a value of another type than a
    // list is refused below.
    if (items == nullptr) return out;
    if (!items->is_array())
        return Events::refused(json_input::invalid("logEvents", "Member must be a list"));
    // The cap bounds only the memory reserved up front. A longer list is still read in full, with
    // the vector growing as needed.
    out.reserve(std::min<std::size_t>(items->size(), 10'001));
    for (const auto& item : *items) {
        // For an item that is no object both iterators are set to `end()`, so they have a value
        // without a lookup; the test below must rule them out before it dereferences them.
        const auto timestamp = item.is_object() ? item.find("timestamp") : item.end();
        const auto message = item.is_object() ? item.find("message") : item.end();
        // The order matters: the object and `end()` tests come first, so the type tests never
        // dereference a missing member. One bad event refuses the whole batch. A timestamp of 1.5
        // is refused as no integer, 9223372036854775808 as above `time_max`, while -1 passes this
        // check.
        if (!item.is_object() || timestamp == item.end() || message == item.end() ||
            !timestamp->is_number_integer() || !message->is_string() ||
            (timestamp->is_number_unsigned() && timestamp->get<std::uint64_t>() > time_max)) {
            return Events::refused(invalid_parameter("Invalid logEvents"));
        }
        models::logs::StoredLogEvent event;
        event.timestamp = timestamp->get<std::int64_t>();
        event.set_message(message->get_ref<const std::string&>());
        out.push_back(std::move(event));
    }
    return out;
}

// A metric filter's member as text: absent or not text, "InvalidParameterException" naming it.
svc::Text filter_text(const json& members, const char* name) {
    const auto found = members.find(name);
    // Null is not a string, so it is refused just like an absent member. An empty string passes;
    // callers that forbid it use `bounded_filter_text`.
    if (found == members.end() || !found->is_string()) {
        return svc::Text::refused(invalid_parameter(name));
    }
    return found->get<std::string>();
}

// As filter_text, refused (naming the member) when `fits` refuses its value.
template <class Fits>
svc::Text bounded_filter_text(const json& members, const char* name, Fits fits) {
    auto read = filter_text(members, name);
    // The refusal is tested first because `unchecked` is meaningful only for a member that holds a
    // value; `fits` therefore never sees an absent or mistyped one.
    if (read.refusal() == nullptr && !fits(read.unchecked())) {
        return svc::Text::refused(invalid_parameter(name));
    }
    return read;
}

// Refuses at two levels. A wrong list refuses the transformation as a whole, while a fault inside
// its single entry refuses only the field concerned, and the other fields are still returned with
// it. A caller that finds no refusal on the outer member must therefore still look at the inner
// ones.
svc::Member<svc::MetricTransformation> metric_transformation(const json& members) {
    using Transformation = svc::Member<svc::MetricTransformation>;
    const auto* list = given(members, "metricTransformations");
    if (list == nullptr || !list->is_array()) {
        return Transformation::refused(invalid_parameter("metricTransformations"));
    }
    // An empty list is refused here as well as one of two or more, which is what makes the access
    // to index 0 below valid.
    if (list->size() != 1) {
        return Transformation::refused(
            invalid_parameter("Exactly one metric transformation is supported"));
    }
    const auto& given_one = (*list)[0];
    svc::MetricTransformation out;
    // An entry that is no object is reported through its namespace; the remaining fields keep
    // their defaults and are not read.
    if (!given_one.is_object()) {
        out.metric_namespace = svc::Text::refused(invalid_parameter("metricNamespace"));
        return out;
    }
    // Lengths here count bytes, not characters, so 255 ASCII letters pass while 128 two-byte
    // characters, 256 bytes, do not. The prefix test is case-sensitive: "AWS/EC2" is refused,
    // "aws/ec2" is not.
    out.metric_namespace = bounded_filter_text(given_one, "metricNamespace", [](const auto& text) {
        return !text.empty() && text.size() <= 255 && !text.starts_with("AWS/");
    });
    out.metric_name = bounded_filter_text(given_one, "metricName", [](const auto& text) {
        return !text.empty() && text.size() <= 255;
    });
    out.metric_value = filter_text(given_one, "metricValue");
    // `given` lets null through, so {"dimensions": null} is refused as no object, whereas an
    // absent member leaves the default in place.
    if (const auto* dimensions = given(given_one, "dimensions")) {
        using Dimensions = svc::Member<std::optional<std::vector<svc::MetricDimension>>>;
        if (!dimensions->is_object()) {
            out.dimensions = Dimensions::refused(invalid_parameter("dimensions"));
        } else if (dimensions->size() > 3) {
            out.dimensions =
                Dimensions::refused(invalid_parameter("At most three metric dimensions"));
        } else {
            std::vector<svc::MetricDimension> read;
            // The entries come in the order of the JSON object, which nlohmann::json sorts by key,
            // not in the order the caller wrote them.
            for (const auto& [name, selector] : dimensions->items()) {
                svc::MetricDimension dimension{name, {}};
                // A bad name is recorded in the selector's place, as the dimension has no other
                // member that can carry a refusal. It is tested before the selector, so an entry
                // with both faults reports the name.
                if (name.empty() || name.size() > 255) {
                    dimension.selector = svc::Text::refused(invalid_parameter("dimension name"));
                } else if (!selector.is_string()) {
                    dimension.selector = svc::Text::refused(
                        invalid_parameter("Dimension selectors must be strings"));
                } else {
                    dimension.selector = selector.get<std::string>();
                }
                read.push_back(std::move(dimension));
            }
            out.dimensions = std::optional(std::move(read));
        }
    }
    // The default value and the unit are copied as raw JSON, with no check of their type; null is
    // copied too.
    if (const auto* fallback = given(given_one, "defaultValue")) out.default_value = *fallback;
    if (const auto* unit = given(given_one, "unit")) out.unit = *unit;
    return out;
}

// The decoders, one per served operation.

svc::Request create_log_group(const JsonInput& m) {
    // Of the KMS key only its presence is passed on, not its value. A null key counts as none.
    return svc::CreateLogGroup{required(m, "logGroupName"), has(m, "kmsKeyId"),
                               text(m, "logGroupClass"), tags(m.members()),
                               boolean(m, "deletionProtectionEnabled")};
}
svc::Request delete_log_group(const JsonInput& m) {
    return svc::DeleteLogGroup{required(m, "logGroupName")};
}
svc::Request update_log_group(const JsonInput& m) {
    return svc::UpdateLogGroup{group_reference(m), boolean(m, "deletionProtectionEnabled")};
}
svc::Request put_log_group_deletion_protection(const JsonInput& m) {
    return svc::PutLogGroupDeletionProtection{group_reference(m),
                                              boolean(m, "deletionProtectionEnabled")};
}
svc::Request describe_log_groups(const JsonInput& m) {
    // The values are matched to the request's fields by position. Several neighbours have the same
    // type, such as the name prefix, the pattern and the class, so two swapped lines would still
    // compile and mix up the caller's filters.
    return svc::DescribeLogGroups{boolean(m, "includeLinkedAccounts"),
                                  optional_strings(m, "accountIdentifiers"),
                                  text(m, "logGroupNamePrefix"),
                                  text(m, "logGroupNamePattern"),
                                  text(m, "logGroupClass"),
                                  optional_strings(m, "logGroupNames"),
                                  page(m)};
}
svc::Request create_log_stream(const JsonInput& m) {
    return svc::CreateLogStream{required(m, "logGroupName"), required(m, "logStreamName")};
}
svc::Request delete_log_stream(const JsonInput& m) {
    return svc::DeleteLogStream{required(m, "logGroupName"), required(m, "logStreamName")};
}
svc::Request describe_log_streams(const JsonInput& m) {
    return svc::DescribeLogStreams{group_reference(m), text(m, "logStreamNamePrefix"),
                                   text(m, "orderBy"), boolean(m, "descending"), page(m)};
}
svc::Request put_retention_policy(const JsonInput& m) {
    return svc::PutRetentionPolicy{required(m, "logGroupName"), integer(m, "retentionInDays")};
}
svc::Request delete_retention_policy(const JsonInput& m) {
    return svc::DeleteRetentionPolicy{required(m, "logGroupName")};
}
svc::Request tag_log_group(const JsonInput& m) {
    return svc::TagLogGroup{required(m, "logGroupName"), tags(m.members())};
}
svc::Request untag_log_group(const JsonInput& m) {
    // Here "tags" is a list of texts, whereas `tag_log_group` reads the member of the same name as
    // a map.
    return svc::UntagLogGroup{required(m, "logGroupName"), strings(m, "tags")};
}
svc::Request list_tags_log_group(const JsonInput& m) {
    return svc::ListTagsLogGroup{required(m, "logGroupName")};
}
svc::Request tag_resource(const JsonInput& m) {
    return svc::TagResource{required(m, "resourceArn"), tags(m.members())};
}
svc::Request untag_resource(const JsonInput& m) {
    return svc::UntagResource{required(m, "resourceArn"), strings(m, "tagKeys")};
}
svc::Request list_tags_for_resource(const JsonInput& m) {
    return svc::ListTagsForResource{required(m, "resourceArn")};
}
svc::Request put_resource_policy(const JsonInput& m) {
    // The resource ARN is passed on only as a flag that it was given; its text is dropped.
    return svc::PutResourcePolicy{required(m, "policyName"), has(m, "resourceArn"),
                                  required(m, "policyDocument")};
}
svc::Request describe_resource_policies(const JsonInput& m) {
    return svc::DescribeResourcePolicies{page(m)};
}
svc::Request delete_resource_policy(const JsonInput& m) {
    return svc::DeleteResourcePolicy{required(m, "policyName")};
}
svc::Request put_log_events(const JsonInput& m) {
    return svc::PutLogEvents{required(m, "logGroupName"), required(m, "logStreamName"),
                             text(m, "sequenceToken"), log_events(m.members())};
}
// The part that GetLogEvents and FilterLogEvents share. Members that AWS documents for only one of
// them, such as the filter pattern, are thus decoded for both, and it is up to the service what it
// does with them.
svc::EventRange event_range(const JsonInput& m) {
    return {group_reference(m),       integer(m, "startTime"),
            integer(m, "endTime"),    text(m, "logStreamNamePrefix"),
            text(m, "filterPattern"), boolean(m, "unmask"),
            integer(m, "limit"),      text(m, "nextToken")};
}
svc::Request get_log_events(const JsonInput& m) {
    // One stream name is required here, while FilterLogEvents takes an optional list of them.
    return svc::GetLogEvents{event_range(m), required(m, "logStreamName"),
                             boolean(m, "startFromHead")};
}
svc::Request filter_log_events(const JsonInput& m) {
    return svc::FilterLogEvents{event_range(m), boolean(m, "interleaved"),
                                optional_strings(m, "logStreamNames")};
}
svc::Request get_log_record(const JsonInput& m) {
    return svc::GetLogRecord{required(m, "logRecordPointer")};
}
svc::Request start_query(const JsonInput& m) {
    // `logGroupNames` is read without the absent-or-null step of `optional_strings`, and
    // `logGroupIdentifiers` is reduced to whether it was given, so its contents do not reach the
    // request.
    return svc::StartQuery{text(m, "queryLanguage"),   strings(m, "logGroupNames"),
                           text(m, "logGroupName"),    has(m, "logGroupIdentifiers"),
                           integer(m, "startTime"),    integer(m, "endTime"),
                           required(m, "queryString"), integer(m, "limit")};
}
svc::Request get_query_results(const JsonInput& m) {
    return svc::GetQueryResults{required(m, "queryId")};
}
svc::Request stop_query(const JsonInput& m) { return svc::StopQuery{required(m, "queryId")}; }
svc::Request describe_queries(const JsonInput& m) {
    // The SDKs send the page size as "maxResults"; "limit", when given (null included), wins.
    auto limit = integer(m, "limit");
    if (given(m.members(), "limit") == nullptr) {
        if (const auto* size = found(m.members(), "maxResults")) {
            // The size is wrapped again under the name "limit" so that it goes through the same
            // reader. {"maxResults": 50} is read as {"limit": 50}; {"limit": null, "maxResults":
            // 50} never gets here and keeps what was read from the null.
            limit = integer(JsonInput(json{{"limit", *size}}), "limit");
        }
    }
    return svc::DescribeQueries{
        text(m, "status"), text(m, "logGroupName"), {std::move(limit), text(m, "nextToken")}};
}
svc::Request get_log_group_fields(const JsonInput& m) {
    return svc::GetLogGroupFields{group_reference(m), integer(m, "time")};
}
svc::Request put_metric_filter(const JsonInput& in) {
    const auto& m = in.members();
    svc::PutMetricFilter out;
    // A missing or mistyped group name is no refusal at this point: it becomes none, and the
    // decision is left to the service.
    out.log_group_name = string_or_none(m, "logGroupName");
    // The name must have 1 to 512 bytes and contain neither "*" nor ":"; "errors:web" is refused.
    out.filter_name = bounded_filter_text(m, "filterName", [](const auto& name) {
        return !name.empty() && name.size() <= 512 && name.find_first_of("*:") == std::string::npos;
    });
    // An empty pattern passes, as there is only an upper bound, but an absent one is refused by
    // `filter_text`.
    out.filter_pattern = bounded_filter_text(
        m, "filterPattern", [](const auto& pattern) { return pattern.size() <= 1024; });
    for (const auto* option :
         {"applyOnTransformedLogs", "fieldSelectionCriteria", "emitSystemFieldDimensions"}) {
        // Only the fact that at least one of these options was sent is kept, not which one or its
        // value. Null counts as sent.
        out.transformed_options = out.transformed_options || given(m, option) != nullptr;
    }
    out.metric_transformation = metric_transformation(m);
    // The raw member is kept beside the decoded transformation, whatever its type, and even when
    // the decoding refused it.
    if (const auto* list = given(m, "metricTransformations")) out.metric_transformations = *list;
    return out;
}
svc::Request delete_metric_filter(const JsonInput& in) {
    const auto& m = in.members();
    return svc::DeleteMetricFilter{string_or_none(m, "logGroupName"), filter_text(m, "filterName")};
}
svc::Request describe_metric_filters(const JsonInput& m) {
    return svc::DescribeMetricFilters{
        string_or_none(m.members(), "logGroupName"), selector(m.members(), "filterNamePrefix"),
        selector(m.members(), "metricName"), selector(m.members(), "metricNamespace"), page(m)};
}
svc::Request test_metric_filter(const JsonInput& m) {
    using Messages = svc::Texts;
    // The pattern is read before the messages, so each early return below still carries its value
    // or its refusal.
    svc::TestMetricFilter out{filter_text(m.members(), "filterPattern"), {}};
    const auto* messages = given(m.members(), "logEventMessages");
    if (messages == nullptr || !messages->is_array()) {
        out.log_event_messages = Messages::refused(invalid_parameter("logEventMessages"));
        return out;
    }
    // Both ends are included: 1 and 50 messages pass, 0 and 51 are refused. The bound also keeps
    // the reservation below small.
    if (messages->empty() || messages->size() > 50) {
        out.log_event_messages =
            Messages::refused(invalid_parameter("Test requires 1..50 messages"));
        return out;
    }
    std::vector<std::string> read;
    read.reserve(messages->size());
    for (const auto& message : *messages) {
        // A single message that is no text refuses the whole list, and the texts already read are
        // dropped.
        if (!message.is_string()) {
            out.log_event_messages = Messages::refused(invalid_parameter("logEventMessages"));
            return out;
        }
        read.push_back(message.get<std::string>());
    }
    out.log_event_messages = std::move(read);
    return out;
}

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"CreateLogGroup", false, create_log_group},
    {"DeleteLogGroup", false, delete_log_group},
    {"UpdateLogGroup", false, update_log_group},
    {"PutLogGroupDeletionProtection", false, put_log_group_deletion_protection},
    {"DescribeLogGroups", true, describe_log_groups},
    {"CreateLogStream", false, create_log_stream},
    {"DeleteLogStream", false, delete_log_stream},
    {"DescribeLogStreams", true, describe_log_streams},
    {"PutRetentionPolicy", false, put_retention_policy},
    {"DeleteRetentionPolicy", false, delete_retention_policy},
    {"TagLogGroup", false, tag_log_group},
    {"UntagLogGroup", false, untag_log_group},
    {"ListTagsLogGroup", true, list_tags_log_group},
    {"TagResource", false, tag_resource},
    {"UntagResource", false, untag_resource},
    {"ListTagsForResource", true, list_tags_for_resource},
    {"PutResourcePolicy", false, put_resource_policy},
    {"DescribeResourcePolicies", true, describe_resource_policies},
    {"DeleteResourcePolicy", false, delete_resource_policy},
    {"PutLogEvents", false, put_log_events},
    {"GetLogEvents", true, get_log_events},
    {"FilterLogEvents", true, filter_log_events},
    {"GetLogRecord", true, get_log_record},
    {"StartQuery", false, start_query},
    {"GetQueryResults", true, get_query_results},
    {"StopQuery", false, stop_query},
    {"DescribeQueries", true, describe_queries},
    {"GetLogGroupFields", true, get_log_group_fields},
    {"PutMetricFilter", false, put_metric_filter},
    {"DeleteMetricFilter", false, delete_metric_filter},
    {"DescribeMetricFilters", true, describe_metric_filters},
    {"TestMetricFilter", true, test_metric_filter},
    {"AssociateKmsKey", false, nullptr},
    {"DisassociateKmsKey", false, nullptr},
    {"CreateExportTask", false, nullptr},
    {"CancelExportTask", false, nullptr},
    {"DescribeExportTasks", true, nullptr},
    {"PutSubscriptionFilter", false, nullptr},
    {"DeleteSubscriptionFilter", false, nullptr},
    {"DescribeSubscriptionFilters", true, nullptr},
    {"PutDataProtectionPolicy", false, nullptr},
});
// clang-format on

}  // namespace

const Operation* operation_named(std::string_view name) { return operations.find(name); }

std::span<const Operation> operation_rows() { return operations.rows(); }

services::logs::Request request_of(std::string_view operation, const nlohmann::json& members) {
    // Tested before the operation is looked up, so an array sent with an unknown operation name
    // reports the body, not the name.
    if (!members.is_object()) {
        throw AwsError::client("SerializationException", "The request body must be a JSON object");
    }
    return request_of_body(operation, JsonInput(members));
}

services::logs::Request request_of_body(std::string_view operation, const JsonInput& body) {
    // The lookup is exact, so "createloggroup" finds no row and ends in the exception below.
    const auto* row = operation_named(operation);
    if (row == nullptr) {
        throw AwsError::client("UnknownOperationException",
                               "Operation is not implemented by CloudWatch Logs");
    }
    // Must come before the call below, as calling a null function pointer is undefined.
    // AssociateKmsKey, for example, has a row but no decoder and stops here.
    if (row->handler == nullptr) {
        throw AwsError::client(
            "UnsupportedOperationException",
            "This operation requires a delivery, metrics, encryption or export adapter");
    }
    // A return from here does not mean that the input is valid: refused members travel inside the
    // request, and the operation meets them when it reads them.
    return row->handler(body);
}

// Takes only texts and treats other types as none, so {"logGroupName": 5} names no group. `answer`
// calls it before the request is decoded, when the members have not yet been checked.
services::logs::NamedGroup named_group(const nlohmann::json& members) {
    using models::json::string_member;
    return {string_member(members, "logGroupName"), string_member(members, "logGroupIdentifier")};
}

}  // namespace quoravin::routes::logs
