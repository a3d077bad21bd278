// The inputs of CloudWatch Logs as the request layer decodes them (routes/logs/requests.hpp), one
// struct per served operation with the members of the API's model. A member holds its value or
// the refusal its decoding met, which the operation raises where it reads that member: a call
// with several faults is refused for the one it meets first. Plain values, made once per call and
// read only after; safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/decoded_member.hpp"
#include "models/logs/records.hpp"

namespace quoravin::services::logs {

// A decoded member: its value, or the AwsError reading it throws (models/decoded_member.hpp).
template <class T>
using Member = models::decoding::Member<T>;

// A required text: absent or null "Member must not be null", of another type "Member must be a
// string" (or the operation's own refusal where it names one).
using Text = Member<std::string>;
// An optional member (absent or null: none) of its type, else "Member must be a …".
using OptionalText = Member<std::optional<std::string>>;
using Flag = Member<std::optional<bool>>;
// An integer written without fraction or exponent, 0 to 2^64-1.
using Count = Member<std::optional<std::uint64_t>>;
// A list of texts; absent or null: empty.
using Texts = Member<std::vector<std::string>>;
// As Texts, telling a list given (an empty one too) from none.
using OptionalTexts = Member<std::optional<std::vector<std::string>>>;
using TagMap = Member<std::map<std::string, std::string>>;

// The group a call names, as its members stand: "logGroupName" and "logGroupIdentifier" each
// when it is a JSON string (absent, or of another type, none).
struct NamedGroup {
    std::optional<std::string> log_group_name;
    std::optional<std::string> log_group_identifier;
};

// A member whose presence is all that is read of it (null counts as present).
struct Selector {
    bool given = false;
    std::optional<std::string> text;  // when it is a JSON string
};

// The group of an operation that names it by "logGroupName" or by "logGroupIdentifier" (a name,
// or a group ARN of this account and region with or without ":*"); the service turns the
// identifier into the name before the operation reads it.
struct GroupReference {
    Text log_group_name;
    bool log_group_name_given = false;  // present, null included
    bool log_group_name_set = false;    // present and not null
    Selector identifier;                // "logGroupIdentifier"
    Text log_group_identifier;          // read as a required text
};

// One page of a listing: "limit" and "nextToken".
struct PageRequest {
    Count limit;
    OptionalText next_token;
};

struct CreateLogGroup {
    Text log_group_name;
    bool kms_key_id = false;  // given (not null)
    OptionalText log_group_class;
    TagMap tags;  // refused unless a map of texts
    Flag deletion_protection_enabled;
};
struct DeleteLogGroup {
    Text log_group_name;
};
struct UpdateLogGroup {
    GroupReference group;
    Flag deletion_protection_enabled;
};
struct PutLogGroupDeletionProtection {
    GroupReference group;
    Flag deletion_protection_enabled;
};
struct DescribeLogGroups {
    Flag include_linked_accounts;
    OptionalTexts account_identifiers;
    OptionalText log_group_name_prefix;
    OptionalText log_group_name_pattern;
    OptionalText log_group_class;
    OptionalTexts log_group_names;
    PageRequest page;
};
struct CreateLogStream {
    Text log_group_name;
    Text log_stream_name;
};
struct DeleteLogStream {
    Text log_group_name;
    Text log_stream_name;
};
struct DescribeLogStreams {
    GroupReference group;
    OptionalText log_stream_name_prefix;
    OptionalText order_by;
    Flag descending;
    PageRequest page;
};
struct PutRetentionPolicy {
    Text log_group_name;
    Count retention_in_days;
};
struct DeleteRetentionPolicy {
    Text log_group_name;
};
struct TagLogGroup {
    Text log_group_name;
    TagMap tags;
};
struct UntagLogGroup {
    Text log_group_name;
    Texts tags;
};
struct ListTagsLogGroup {
    Text log_group_name;
};
struct TagResource {
    Text resource_arn;
    TagMap tags;
};
struct UntagResource {
    Text resource_arn;
    Texts tag_keys;
};
struct ListTagsForResource {
    Text resource_arn;
};
struct PutResourcePolicy {
    Text policy_name;
    bool resource_arn = false;  // given (not null)
    Text policy_document;
};
struct DescribeResourcePolicies {
    PageRequest page;
};
struct DeleteResourcePolicy {
    Text policy_name;
};
struct PutLogEvents {
    Text log_group_name;
    Text log_stream_name;
    OptionalText sequence_token;
    // Each event's timestamp and message; "Invalid logEvents" for an event that is no object
    // with an integer "timestamp" below 2^63 and a text "message". Absent or null: none.
    Member<std::vector<models::logs::StoredLogEvent>> log_events;
};
// The members GetLogEvents and FilterLogEvents share.
struct EventRange {
    GroupReference group;
    Count start_time;
    Count end_time;
    OptionalText log_stream_name_prefix;
    OptionalText filter_pattern;
    Flag unmask;
    Count limit;
    OptionalText next_token;
};
struct GetLogEvents : EventRange {
    Text log_stream_name;
    Flag start_from_head;
};
struct FilterLogEvents : EventRange {
    Flag interleaved;
    OptionalTexts log_stream_names;
};
struct GetLogRecord {
    Text log_record_pointer;
};
struct StartQuery {
    OptionalText query_language;
    Texts log_group_names;
    OptionalText log_group_name;
    bool log_group_identifiers = false;  // given (not null)
    Count start_time;
    Count end_time;
    Text query_string;
    Count limit;
};
struct GetQueryResults {
    Text query_id;
};
struct StopQuery {
    Text query_id;
};
struct DescribeQueries {
    OptionalText status;
    OptionalText log_group_name;
    // "limit", else the SDKs' "maxResults" (refused as "limit"), and "nextToken".
    PageRequest page;
};
struct GetLogGroupFields {
    GroupReference group;
    Count time;
};

// A metric filter's one transformation. The texts carry "InvalidParameterException" naming
// their member, for a member that is absent, not text or outside its bounds.
struct MetricDimension {
    std::string name;
    Text selector;  // also refused for a name outside 1 to 255 bytes
};
struct MetricTransformation {
    Text metric_namespace;  // 1 to 255 bytes, not beginning with "AWS/"
    Text metric_name;       // 1 to 255 bytes
    Text metric_value;
    // Absent: none; refused unless an object of at most three.
    Member<std::optional<std::vector<MetricDimension>>> dimensions;
    std::optional<nlohmann::json> default_value;  // as given, null included
    std::optional<nlohmann::json> unit;           // as given, for the PutMetricData check
};
struct PutMetricFilter {
    OptionalText log_group_name;  // none unless a JSON string
    Text filter_name;             // 1 to 512 bytes without "*" or ":"
    Text filter_pattern;          // at most 1,024 bytes
    // "applyOnTransformedLogs", "fieldSelectionCriteria", "emitSystemFieldDimensions": whether
    // any of them is given (null included).
    bool transformed_options = false;
    // Exactly one transformation.
    Member<MetricTransformation> metric_transformation;
    // The "metricTransformations" list as given, which the filter's record keeps.
    nlohmann::json metric_transformations;
};
struct DeleteMetricFilter {
    OptionalText log_group_name;  // none unless a JSON string
    Text filter_name;
};
struct DescribeMetricFilters {
    OptionalText log_group_name;  // none unless a JSON string
    Selector filter_name_prefix;
    Selector metric_name;
    Selector metric_namespace;
    PageRequest page;
};
struct TestMetricFilter {
    Text filter_pattern;
    // 1 to 50 texts.
    Texts log_event_messages;
};

// The input of one served operation.
using Request =
    std::variant<CreateLogGroup, DeleteLogGroup, UpdateLogGroup, PutLogGroupDeletionProtection,
                 DescribeLogGroups, CreateLogStream, DeleteLogStream, DescribeLogStreams,
                 PutRetentionPolicy, DeleteRetentionPolicy, TagLogGroup, UntagLogGroup,
                 ListTagsLogGroup, TagResource, UntagResource, ListTagsForResource,
                 PutResourcePolicy, DescribeResourcePolicies, DeleteResourcePolicy, PutLogEvents,
                 GetLogEvents, FilterLogEvents, GetLogRecord, StartQuery, GetQueryResults,
                 StopQuery, DescribeQueries, GetLogGroupFields, PutMetricFilter, DeleteMetricFilter,
                 DescribeMetricFilters, TestMetricFilter>;

}  // namespace quoravin::services::logs
