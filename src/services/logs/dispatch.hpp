// The dispatch of CloudWatch Logs' operations on their decoded inputs (services/logs/requests.hpp)
// and the handlers it runs. A handler runs under the state lock on one call and writes through
// the call's change; the caller runs expiry first and keeps the change within the storage bound
// after. Internal to services/logs.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/book.hpp"
#include "services/logs/requests.hpp"

namespace quoravin::services::logs {

// A PutLogEvents batch as read and checked before the state is touched: the events (those of the
// input, which outlives the batch) carry their timestamps and messages only.
struct Batch {
    std::string group;
    std::string stream;
    std::span<const models::logs::StoredLogEvent> events;
    // One UUID per event, drawn before the state lock is taken.
    std::vector<std::string> uuids;
};

// Checks the metric identity of a metric filter as PutMetricData would (region, a
// PutMetricData-shaped input). Throws the refusal.
using MetricCheck = std::function<void(std::string_view region, const nlohmann::json& input)>;

struct Call {
    std::string_view region;
    std::int64_t now;
    const std::string& account;
    Book::Change& change;
    const Book* book = nullptr;
    const Batch* batch = nullptr;  // PutLogEvents only
    const ids::IdSource* ids = nullptr;
    const MetricCheck* check_metric = nullptr;
};

// What the reply to `request` waits for in the change log: the reads' or the record.
engine::Settle settle_of(const Request& request);

// Turns the group's "logGroupIdentifier" (a name, or a group ARN of this account and region with
// or without ":*") into its "logGroupName". Throws "InvalidParameterException" "Specify
// logGroupName or logGroupIdentifier" and "logGroupIdentifier must be a string", and not_found()
// for an ARN of another account or region.
void resolve_identifier(GroupReference& group, std::string_view region, const std::string& account);

// Look-ups: "ResourceNotFoundException" "Log resource does not exist in this region".
const models::logs::LogGroup& group(const LogsState& state, std::string_view region,
                                    const std::string& name);
AwsError not_found();

// Removes from every stream of the group the events older than its retention at `now`.
void expire_group(Book::Change& change, const std::string& region, const std::string& name,
                  std::int64_t now);
// `expire_group` for every group whose retention is due at `now` (DueIndex::due_groups).
void expire_due_groups(const Book& book, Book::Change& change, std::int64_t now);

// A stored event with its group and stream name; valid while the state is unchanged.
struct Located {
    const models::logs::LogGroup* group;
    const std::string* stream;
    const models::logs::StoredLogEvent* event;
};
// The event of `region` (and of the group `group_name`, when given) that the event-id index
// names `event_id`, if it is still stored; `id_hash`, when given, is the identifier's as
// event_id_hash makes it.
std::optional<Located> locate_event(const Book& book, const LogsState& state,
                                    std::string_view region, std::string_view event_id,
                                    const std::string* group_name,
                                    std::optional<std::uint64_t> id_hash = std::nullopt);

// Whether PutRetentionPolicy accepts `days`.
bool accepted_retention(std::int64_t days);

nlohmann::json group_reply(const models::logs::LogGroup& group);
nlohmann::json stream_reply(const std::string& group_arn, const std::string& name,
                            const models::logs::LogStream& stream);

// The handlers, one per served operation but StartQuery (CloudWatchLogs runs it itself), each
// reading its input's members in the order of its checks.
// Groups and streams (groups.cpp).
nlohmann::json run(Call& call, const CreateLogGroup& input);
nlohmann::json run(Call& call, const DeleteLogGroup& input);
nlohmann::json run(Call& call, const UpdateLogGroup& input);
nlohmann::json run(Call& call, const PutLogGroupDeletionProtection& input);
nlohmann::json run(Call& call, const DescribeLogGroups& input);
nlohmann::json run(Call& call, const CreateLogStream& input);
nlohmann::json run(Call& call, const DeleteLogStream& input);
nlohmann::json run(Call& call, const DescribeLogStreams& input);
nlohmann::json run(Call& call, const PutRetentionPolicy& input);
nlohmann::json run(Call& call, const DeleteRetentionPolicy& input);
// Tags and resource policies (policies.cpp).
nlohmann::json run(Call& call, const TagLogGroup& input);
nlohmann::json run(Call& call, const UntagLogGroup& input);
nlohmann::json run(Call& call, const ListTagsLogGroup& input);
nlohmann::json run(Call& call, const TagResource& input);
nlohmann::json run(Call& call, const UntagResource& input);
nlohmann::json run(Call& call, const ListTagsForResource& input);
nlohmann::json run(Call& call, const PutResourcePolicy& input);
nlohmann::json run(Call& call, const DescribeResourcePolicies& input);
nlohmann::json run(Call& call, const DeleteResourcePolicy& input);
// Log events (events.cpp).
// The checks of PutLogEvents that need no state, in its order. Throws AwsError.
Batch read_batch(const PutLogEvents& input);
nlohmann::json run(Call& call, const PutLogEvents& input);  // on call.batch
nlohmann::json run(Call& call, const GetLogEvents& input);
nlohmann::json run(Call& call, const FilterLogEvents& input);
nlohmann::json run(Call& call, const GetLogRecord& input);
// Queries (queries.cpp).
nlohmann::json run(Call& call, const GetQueryResults& input);
nlohmann::json run(Call& call, const StopQuery& input);
nlohmann::json run(Call& call, const DescribeQueries& input);
nlohmann::json run(Call& call, const GetLogGroupFields& input);
// Metric filters (metric_filters.cpp).
nlohmann::json run(Call& call, const PutMetricFilter& input);
nlohmann::json run(Call& call, const DeleteMetricFilter& input);
nlohmann::json run(Call& call, const DescribeMetricFilters& input);
nlohmann::json run(Call& call, const TestMetricFilter& input);

}  // namespace quoravin::services::logs
