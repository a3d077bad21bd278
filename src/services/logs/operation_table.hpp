// The operation table of CloudWatch Logs and the handlers it names. A handler runs under the
// state lock on one call and writes through the call's change; the caller runs expiry first
// and keeps the change within the storage bound after. Internal to services/logs.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/logs/book.hpp"
#include "services/logs/input.hpp"

namespace quoravin::services::logs {

// A PutLogEvents batch as read and checked before the state is touched: the events carry their
// timestamps and messages only.
struct Batch {
    std::string group;
    std::string stream;
    std::vector<models::logs::StoredLogEvent> events;
    // One UUID per event, drawn before the state lock is taken.
    std::vector<std::string> uuids;
};

// Checks the metric identity of a metric filter as PutMetricData would (region, a
// PutMetricData-shaped input). Throws the refusal.
using MetricCheck = std::function<void(std::string_view region, const nlohmann::json& input)>;

struct Call {
    std::string_view region;
    std::string_view operation;
    const Input& input;
    std::int64_t now;
    const std::string& account;
    Book::Change& change;
    const Book* book = nullptr;
    const Batch* batch = nullptr;  // PutLogEvents only
    const ids::IdSource* ids = nullptr;
    const MetricCheck* check_metric = nullptr;
};

using Handler = nlohmann::json (*)(Call&);

// How the service answers an operation name.
enum class Answer {
    served,
    // Needs an adapter this emulator has not: "UnsupportedOperationException".
    refused,
};

// What the dispatch reads of an operation beyond its handler.
struct Terms {
    Answer answer;
    // What the reply waits for in the change log.
    engine::Settle settle;
};

// A served operation's handler is null only where the service runs it itself (StartQuery).
using Operation = models::operation_table::Operation<Handler, Terms>;

// The entry of `name`, compared exactly; null for a name outside the table.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// Whether the operation names its group by "logGroupIdentifier" as well as by "logGroupName".
bool takes_group_identifier(std::string_view operation);

// Look-ups: "ResourceNotFoundException" "Log resource does not exist in this region".
const models::logs::LogGroup& group(const LogsState& state, std::string_view region,
                                    const std::string& name);
AwsError not_found();

// Removes from every stream of the group the events older than its retention at `now`.
void expire_group(Book::Change& change, const std::string& region, const std::string& name,
                  std::int64_t now);
// `expire_group` for every group whose retention is due at `now` (Book::due_groups).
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

// Groups and streams.
nlohmann::json create_log_group(Call& call);
nlohmann::json delete_log_group(Call& call);
nlohmann::json update_log_group(Call& call);
nlohmann::json put_log_group_deletion_protection(Call& call);
nlohmann::json describe_log_groups(Call& call);
nlohmann::json create_log_stream(Call& call);
nlohmann::json delete_log_stream(Call& call);
nlohmann::json describe_log_streams(Call& call);
nlohmann::json put_retention_policy(Call& call);
nlohmann::json delete_retention_policy(Call& call);
// Tags and resource policies.
nlohmann::json tag_log_group(Call& call);
nlohmann::json untag_log_group(Call& call);
nlohmann::json list_tags_log_group(Call& call);
nlohmann::json tag_resource(Call& call);
nlohmann::json untag_resource(Call& call);
nlohmann::json list_tags_for_resource(Call& call);
nlohmann::json put_resource_policy(Call& call);
nlohmann::json describe_resource_policies(Call& call);
nlohmann::json delete_resource_policy(Call& call);
// Log events.
// The checks of PutLogEvents that need no state, in its order. Throws AwsError.
Batch read_batch(const Input& input);
nlohmann::json put_log_events(Call& call);
nlohmann::json get_log_events(Call& call);
nlohmann::json filter_log_events(Call& call);
nlohmann::json get_log_record(Call& call);

}  // namespace quoravin::services::logs
