// Log groups and streams: creation, deletion, description, retention and deletion protection.
#include <algorithm>
#include <array>
#include <vector>

#include "models/error.hpp"
#include "services/logs/dispatch.hpp"
#include "services/logs/metric_filters.hpp"
#include "services/logs/names.hpp"
#include "services/logs/paging.hpp"

namespace quoravin::services::logs {

using models::logs::GroupSettings;
using models::logs::LogGroup;
using models::logs::LogStream;

namespace {

// The only retention periods accepted, in days. Additions must stay at or below 3999, because
// PutRetentionPolicy clamps larger requests to 4000 and relies on that value being refused.
constexpr std::array<std::int64_t, 22> retention_days{
    1, 3, 5, 7, 14, 30, 60, 90, 120, 150, 180, 365, 400, 545, 731, 1096, 1827, 2192, 2557, 2922,
    3288, 3653};


AwsError already_exists() {
    return AwsError::client("ResourceAlreadyExistsException", "Log resource already exists");
}

// Sets the group's deletion protection: the one behaviour of UpdateLogGroup and
// PutLogGroupDeletionProtection.
nlohmann::json protect(Call& call, const std::string& name, const Flag& protection) {
    const auto& enabled = *protection;
    // A missing flag is an error and is not read as false, so a request that omits it cannot
    // switch protection off.
    if (!enabled) throw invalid_parameter("deletionProtectionEnabled is required");
    // A copy of the settings, since the state is only read here and changed through call.change. A
    // missing group throws not_found even when the flag would stay the same.
    auto settings = group(call.change.state(), call.region, name).settings;
    // A request for the value already in place succeeds without writing anything.
    if (settings.deletion_protection != *enabled) {
        settings.deletion_protection = *enabled;
        call.change.set_group(std::string(call.region), settings);
    }
    return nlohmann::json::object();
}

}  // namespace

// The same error answers for a missing region, group or stream, so a caller cannot tell from it
// which one was absent.
AwsError not_found() {
    return AwsError::client("ResourceNotFoundException",
                            "Log resource does not exist in this region");
}

const LogGroup& group(const LogsState& state, std::string_view region, const std::string& name) {
    const auto groups = state.regions.find(std::string(region));
    // A region has no entry until something is stored in it, so its absence is an ordinary case
    // and reads as a missing group.
    if (groups == state.regions.end()) throw not_found();
    const auto found = groups->second.find(name);
    if (found == groups->second.end()) throw not_found();
    return *found->second;
}

// Cuts events older than the group's retention out of its streams. The group must exist in the
// change's state, or this throws not_found.
void expire_group(Book::Change& change, const std::string& region, const std::string& name,
                  std::int64_t now) {
    const auto& found = group(change.state(), region, name);
    // No retention means that events are kept without limit.
    if (!found.settings.retention) return;
    // With a retention of 3, the cutoff is now - 3 * day_ms. The comparison below is strict, so a
    // stream whose oldest event lies exactly on the cutoff is left alone.
    const auto cutoff = now - *found.settings.retention * day_ms;
    // Names are copied first and the cuts made after the loop, so no stream is changed while
    // found.streams is being walked.
    std::vector<std::string> streams;
    for (const auto& [stream_name, stream] : found.streams) {
        // has_events comes first because an empty stream has no oldest event to ask for.
        if (stream->has_events() && stream->oldest_timestamp() < cutoff) {
            streams.push_back(stream_name);
        }
    }
    for (const auto& stream_name : streams) change.cut(region, name, stream_name, cutoff);
}

// The book's index only names the candidates; expire_group works out each cutoff again from the
// current settings, so a candidate with nothing old enough is left unchanged.
void expire_due_groups(const Book& book, Book::Change& change, std::int64_t now) {
    for (const auto& [region, name] : book.due().due_groups(now))
        expire_group(change, region, name, now);
}

// The filter count is a placeholder 0, because a group does not hold its metric filters;
// DescribeLogGroups overwrites it. The stored ARN has no suffix: "arn" gets ":*" added,
// "logGroupArn" is the bare form.
nlohmann::json group_reply(const LogGroup& group) {
    const auto& settings = group.settings;
    nlohmann::json out = {{"arn", settings.arn + ":*"},
                          {"creationTime", settings.created},
                          {"deletionProtectionEnabled", settings.deletion_protection},
                          {"logGroupArn", settings.arn},
                          {"logGroupClass", settings.group_class},
                          {"logGroupName", settings.name},
                          {"metricFilterCount", 0},
                          {"storedBytes", group.stored_bytes()}};
    // Left out when unset, so that a client can tell unlimited retention from a number of days.
    if (settings.retention) out["retentionInDays"] = *settings.retention;
    return out;
}

nlohmann::json stream_reply(const std::string& group_arn, const std::string& name,
                            const LogStream& stream) {
    nlohmann::json out = {{"arn", group_arn + ":log-stream:" + name},
                          {"creationTime", stream.created},
                          {"logStreamName", name},
                          {"storedBytes", stream.message_bytes}};
    // The fields below need at least one event, so an empty stream is described without them.
    if (!stream.has_events()) return out;
    out["firstEventTimestamp"] = stream.first_event().timestamp;
    out["lastEventTimestamp"] = stream.last_event().timestamp;
    out["lastIngestionTime"] = stream.max_ingestion;
    out["uploadSequenceToken"] = std::to_string(stream.max_order);
    return out;
}

nlohmann::json run(Call& call, const CreateLogGroup& input) {
    GroupSettings settings;
    settings.name = group_name(input.log_group_name);
    if (input.kms_key_id) {
        throw AwsError::client("UnsupportedOperationException",
                               "KMS encrypted groups require a KMS adapter");
    }
    settings.group_class = input.log_group_class->value_or("STANDARD");
    if (settings.group_class != "STANDARD" && settings.group_class != "INFREQUENT_ACCESS") {
        throw invalid_parameter("Invalid logGroupClass");
    }
    settings.tags = tags(input.tags);
    settings.deletion_protection = input.deletion_protection_enabled->value_or(false);
    const auto& state = call.change.state();
    // set_group also replaces the settings of a group that exists, as the retention and protection
    // calls do. Without this check a second create would overwrite them instead of being refused.
    if (const auto groups = state.regions.find(std::string(call.region));
        groups != state.regions.end() && groups->second.contains(settings.name)) {
        throw already_exists();
    }
    settings.arn = group_arn_prefix(call.region, call.account) + settings.name;
    settings.created = call.now;
    call.change.set_group(std::string(call.region), settings);
    return nlohmann::json::object();
}

nlohmann::json run(Call& call, const DeleteLogGroup& input) {
    const auto name = group_name(input.log_group_name);
    // Checked before anything is removed, so a refused deletion leaves both the group and its
    // metric filters in place.
    if (group(call.change.state(), call.region, name).settings.deletion_protection) {
        throw AwsError::client("OperationAbortedException", "Deletion protection is enabled");
    }
    // Metric filters are found by region and group name, apart from the group's settings, so they
    // are removed along with it in the same change.
    metric_filters::remove_group_filters(call.change, std::string(call.region), name);
    call.change.remove_group(std::string(call.region), name);
    return nlohmann::json::object();
}

nlohmann::json run(Call& call, const UpdateLogGroup& input) {
    return protect(call, group_name(input.group.log_group_name), input.deletion_protection_enabled);
}

nlohmann::json run(Call& call, const PutLogGroupDeletionProtection& input) {
    if (!input.group.log_group_name_set) static_cast<void>(*input.group.log_group_identifier);
    return protect(call, group_name(input.group.log_group_name), input.deletion_protection_enabled);
}

nlohmann::json run(Call& call, const DescribeLogGroups& input) {
    // An explicit false or an empty account list asks for nothing across accounts and is let
    // through.
    if (input.include_linked_accounts->value_or(false) ||
        !input.account_identifiers->value_or(std::vector<std::string>()).empty()) {
        throw AwsError::client("UnsupportedOperationException",
                               "Cross-account log discovery is not supported");
    }
    const auto& prefix = *input.log_group_name_prefix;
    const auto& pattern = *input.log_group_name_pattern;
    if (prefix && pattern) throw invalid_parameter("Specify prefix or pattern, not both");
    const auto& group_class = *input.log_group_class;
    const auto names = input.log_group_names->value_or(std::vector<std::string>());
    // Pointers into the state, not copies; this request changes nothing, so they hold until the
    // page is built.
    std::vector<const LogGroup*> items;
    const auto& state = call.change.state();
    if (const auto groups = state.regions.find(std::string(call.region));
        groups != state.regions.end()) {
        // Names are sorted, so those sharing a prefix lie together. For "app/" among "aaa",
        // "app/a", "app/b" and "web", the walk starts at "app/a" and the first name without the
        // prefix, "web", ends it.
        auto at = prefix ? groups->second.lower_bound(*prefix) : groups->second.begin();
        for (; at != groups->second.end(); ++at) {
            const auto& [name, each] = *at;
            if (prefix && !name.starts_with(*prefix)) break;
            // The pattern is a plain, case-sensitive substring found anywhere in the name. Unlike
            // the prefix it says nothing about order, so the walk goes on after a miss.
            if (pattern && name.find(*pattern) == std::string::npos) continue;
            if (group_class && each->settings.group_class != *group_class) continue;
            // An empty list means no restriction, and a listed name that does not exist is passed
            // over without an error.
            if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                continue;
            }
            items.push_back(each.get());
        }
    }
    return list_page(
        items.size(),
        [&](std::size_t index) {
            auto reply = group_reply(*items[index]);
            reply["metricFilterCount"] =
                metric_filters::filter_count(state, call.region, items[index]->settings.name);
            return reply;
        },
        input.page, scope(call.region, "DescribeLogGroups", selecting(input)), "logGroups", 50,
        call.now);
}

nlohmann::json run(Call& call, const CreateLogStream& input) {
    const auto name = group_name(input.log_group_name);
    const auto& stream = *input.log_stream_name;
    // Runs before the group is looked up, so a malformed stream name is reported even when the
    // group is missing too.
    validate_stream(stream);
    if (group(call.change.state(), call.region, name).streams.contains(stream)) {
        throw already_exists();
    }
    call.change.create_stream(std::string(call.region), name, stream, call.now);
    return nlohmann::json::object();
}

nlohmann::json run(Call& call, const DeleteLogStream& input) {
    const auto name = group_name(input.log_group_name);
    const auto& stream = *input.log_stream_name;
    // A missing group throws from within group() and a missing stream from here, both with the
    // same error.
    if (!group(call.change.state(), call.region, name).streams.contains(stream)) {
        throw not_found();
    }
    call.change.remove_stream(std::string(call.region), name, stream);
    return nlohmann::json::object();
}

nlohmann::json run(Call& call, const DescribeLogStreams& input) {
    const auto& found =
        group(call.change.state(), call.region, group_name(input.group.log_group_name));
    const auto& prefix = *input.log_stream_name_prefix;
    const auto order = input.order_by->value_or("LogStreamName");
    // Ordering by last event cannot be combined with a prefix, whichever direction is asked for.
    if ((order != "LogStreamName" && order != "LastEventTime") ||
        (order == "LastEventTime" && prefix)) {
        throw invalid_parameter("Invalid stream ordering or prefix");
    }
    using Item = std::pair<const std::string*, const LogStream*>;
    std::vector<Item> items;
    auto at = prefix ? found.streams.lower_bound(*prefix) : found.streams.begin();
    for (; at != found.streams.end(); ++at) {
        if (prefix && !at->first.starts_with(*prefix)) break;
        items.emplace_back(&at->first, at->second.get());
    }
    if (order == "LastEventTime") {
        // Streams without events count as time 0, which puts them ahead of streams with positive
        // timestamps in ascending order.
        const auto last = [](const Item& item) {
            return item.second->has_events() ? item.second->last_event().timestamp : 0;
        };
        // The items arrive in name order and a stable sort keeps it among equal times. With a at
        // 5, b at 9 and c at 5 the result is a, c, b.
        std::stable_sort(items.begin(), items.end(),
                         [&](const Item& a, const Item& b) { return last(a) < last(b); });
    }
    // Reverses the finished order, ties included: a, c, b becomes b, c, a, so streams with equal
    // times then run backwards by name.
    if (input.descending->value_or(false)) std::reverse(items.begin(), items.end());
    return list_page(
        items.size(),
        [&](std::size_t index) {
            return stream_reply(found.settings.arn, *items[index].first, *items[index].second);
        },
        input.page, scope(call.region, "DescribeLogStreams", selecting(input)), "logStreams", 50,
        call.now);
}

// Also the check on the retention that ingest_structured_many gives to the groups it creates.
bool accepted_retention(std::int64_t days) {
    return std::find(retention_days.begin(), retention_days.end(), days) != retention_days.end();
}

nlohmann::json run(Call& call, const PutRetentionPolicy& input) {
    const auto name = group_name(input.log_group_name);
    const auto& days = *input.retention_in_days;
    if (!days) throw invalid_parameter("retentionInDays is required");
    // The clamp comes before the cast, because a huge unsigned value would turn negative as a
    // signed one. 18446744073709551615 becomes 4000, which is not in the list and is refused,
    // while each accepted value passes through unchanged.
    if (!accepted_retention(static_cast<std::int64_t>(std::min<std::uint64_t>(*days, 4000)))) {
        throw invalid_parameter("Unsupported retentionInDays");
    }
    auto settings = group(call.change.state(), call.region, name).settings;
    settings.retention = static_cast<std::int64_t>(*days);
    call.change.set_group(std::string(call.region), settings);
    // Applies the new period within the same request, so a shortened retention drops old events at
    // once. It has to follow set_group, since expire_group takes the retention from the change's
    // state.
    expire_group(call.change, std::string(call.region), name, call.now);
    return nlohmann::json::object();
}

nlohmann::json run(Call& call, const DeleteRetentionPolicy& input) {
    const auto name = group_name(input.log_group_name);
    auto settings = group(call.change.state(), call.region, name).settings;
    // Removing a retention that is not set succeeds without a write, but a missing group has
    // already thrown above.
    if (settings.retention) {
        settings.retention.reset();
        call.change.set_group(std::string(call.region), settings);
    }
    return nlohmann::json::object();
}

}  // namespace quoravin::services::logs
