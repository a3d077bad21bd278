/*
 * Translates between CloudWatch Logs JSON calls and the console's pages, details, forms and
 * planned calls, keeping no state of its own. The location decides which operation a listing uses
 * and what kind of rows it yields; stream and event rows are given their group's name, because
 * later listings and deletions read it back from the row. A form for a group starts from freshly
 * fetched details, whose retention and tags become the field baselines. Planning sends nothing: it
 * turns the form into calls, and for an edit it compares values with those baselines.
 */
#include "tui/services/logs/logs.hpp"

#include <charconv>
#include <cstdint>
#include <map>
#include <utility>

namespace quoravin::tui::services::logs {

namespace {

using clients::aws_http::ApiError;
using forms::Action;
using forms::Field;
using forms::Form;

// The two row limits are handed to page.push, while the two page sizes are what the server is
// asked for in one reply.
constexpr std::size_t kLogRowLimit = 1000;
constexpr std::size_t kLogEventLimit = 2000;
constexpr int kLogPageSize = 50;
constexpr int kLogEventPageSize = 1000;

// The member written as compact JSON; an absent member is null.
std::string compact(const nlohmann::json& element, std::string_view member) {
    // The dump replaces ill-formed UTF-8 where the default would throw, so one bad value cannot
    // fail a whole listing. A retention of 30 gives "30", and a group without one gives "null",
    // which the summary explains as never.
    auto found = element.find(member);
    if (found == element.end()) return "null";
    return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The group that a listing inside `parent` names: the group itself, or a stream's group.
std::string group_of(const Resource& parent) {
    if (parent.kind == ResourceKind::LogGroup) return parent.name;
    // Relies on the member that list writes into stream rows; the server's description of a stream
    // does not name the group separately.
    return std::string(parent.text("logGroupName"));
}

// The pointer refers into form.fields, so it is valid just as long as that vector is left
// unchanged. Null means the form has no such field.
const Field* field_of(const Form& form, std::string_view key) {
    for (const auto& field : form.fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

// The calls returned by plan and edit_plan are all built here, so they share the service name and
// the final flag.
Call logs_call(std::string_view operation, const nlohmann::json& body) {
    return Call::json("logs", operation, body, true);
}

std::string group_name(const Form& form) { return form.resource ? form.resource->name : ""; }

// Starts from an explicit object so that an empty map is sent as {}; a default JSON value would be
// null.
nlohmann::json tags_json(const std::map<std::string, std::string>& tags) {
    auto out = nlohmann::json::object();
    for (const auto& [key, value] : tags) out[key] = value;
    return out;
}

// A decimal number of at most 32 bits, with at most one leading "+".
std::optional<std::uint32_t> retention_days(std::string_view text) {
    // from_chars does not accept a plus sign, so one is removed first. "+30" gives 30, while
    // "++30" and "-1" fail the digit test on the next line.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: 4294967296 does not fit and reports an error, whereas "30d" parses
    // as 30 and is caught because the end was not reached.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The group's "retentionInDays" as a decimal integer; empty when absent or no integer.
std::string retention_of(const Resource& group) {
    auto found = group.details.find("retentionInDays");
    if (found == group.details.end()) return {};
    // Unsigned must be tested first, because is_number_integer is also true for unsigned values
    // and reading a large one as signed would change it. A float such as 30.0 is no integer and
    // leaves the field blank.
    if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
    if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
    return {};
}

nlohmann::json tags_of(const Resource& group) {
    auto found = group.details.find("tags");
    return found == group.details.end() ? nlohmann::json::object() : *found;
}

std::vector<Call> edit_plan(const Form& form) {
    std::vector<Call> calls;
    const std::string group = group_name(form);
    // An untouched retention field plans no call, so an edit of the tags alone does not write the
    // policy again.
    if (const Field* retention = field_of(form, "retention"); retention && retention->changed()) {
        if (retention->value.empty()) {
            calls.push_back(logs_call("DeleteRetentionPolicy", {{"logGroupName", group}}));
        } else {
            auto days = retention_days(retention->value);
            // Thrown before anything is returned, so an invalid number discards the whole plan and
            // not just the retention step.
            if (!days) throw ApiError::local("Invalid retention");
            calls.push_back(logs_call("PutRetentionPolicy",
                                      {{"logGroupName", group}, {"retentionInDays", *days}}));
        }
    }
    const Field* tags = field_of(form, "tags");
    // The baseline is parsed by the same function as the new text, so differences in spacing or
    // key order do not count as changes.
    auto fresh = forms::parse_tags(form.value("tags"));
    auto old = forms::parse_tags(tags ? tags->baseline : std::string());
    std::map<std::string, std::string> changed;
    // With old tags a=1, b=1 and new tags a=2, changed becomes a=2 and removed becomes b. An
    // unchanged key lands in neither, and when both are empty no tag call is planned.
    for (const auto& [key, value] : fresh) {
        auto found = old.find(key);
        if (found == old.end() || found->second != value) changed[key] = value;
    }
    auto removed = nlohmann::json::array();
    for (const auto& [key, value] : old) {
        if (!fresh.contains(key)) removed.push_back(key);
    }
    if (!changed.empty())
        calls.push_back(
            logs_call("TagLogGroup", {{"logGroupName", group}, {"tags", tags_json(changed)}}));
    // UntagLogGroup names the keys to remove in its member "tags" (UntagResource's is "tagKeys").
    if (!removed.empty())
        calls.push_back(logs_call("UntagLogGroup", {{"logGroupName", group}, {"tags", removed}}));
    return calls;
}

}  // namespace

// Without a parent it lists groups; inside one it lists streams, or events when the location asks
// for them. The choices made first (operation, reply member, row kind, limit) steer the shared
// loop below.
Page list(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop) {
    nlohmann::json body = nlohmann::json::object();
    if (token) body["nextToken"] = *token;
    std::string_view operation = "DescribeLogGroups";
    std::string_view key = "logGroups";
    ResourceKind kind = ResourceKind::LogGroup;
    std::size_t limit = kLogRowLimit;
    std::string group;
    const Resource* parent = location.parent ? &*location.parent : nullptr;
    // True when events are read from one stream rather than from the whole group.
    const bool stream = parent && parent->kind == ResourceKind::LogStream;
    if (!parent) {
        body["limit"] = kLogPageSize;
    } else {
        group = group_of(*parent);
        body["logGroupName"] = group;
        if (!location.events) {
            operation = "DescribeLogStreams";
            key = "logStreams";
            kind = ResourceKind::LogStream;
            body["limit"] = kLogPageSize;
        } else {
            key = "events";
            kind = ResourceKind::LogEvent;
            limit = kLogEventLimit;
            body["limit"] = kLogEventPageSize;
            // A filter takes precedence over reading a stream directly, because GetLogEvents has
            // no pattern. The stream is then kept as a restriction by name.
            if (!location.filter.empty()) {
                operation = "FilterLogEvents";
                body["filterPattern"] = location.filter;
                if (stream) body["logStreamNames"] = nlohmann::json::array({parent->name});
            } else if (stream) {
                operation = "GetLogEvents";
                body["logStreamName"] = parent->name;
                // Reading begins at the oldest event, so following the forward token moves on in
                // time.
                body["startFromHead"] = true;
            } else {
                // A whole group can be read just through the filter operation, here without a
                // pattern.
                operation = "FilterLogEvents";
            }
        }
    }
    auto reply = json(client, region, "logs", operation, body, std::move(stop));

    Page page;
    // GetLogEvents names its continuation differently and, at the end of a stream, returns the
    // same token again; the comparison below ends the paging there.
    auto continuation = next(reply, operation == "GetLogEvents" ? "nextForwardToken" : "nextToken");
    page.cursor = continuation;
    // A reply that hands back the token it was given made no progress: no further page, while
    // the cursor keeps the position for the next poll.
    if (!(token && continuation == token)) page.next = continuation;

    const auto& elements = array(reply, key);
    // Events may lack an id, so one is made from the request's token and the position: "initial:0"
    // on the first page, "t-1:0" on the page fetched with t-1. Position alone would repeat from
    // page to page.
    const std::string origin = token ? *token : std::string("initial");
    std::size_t i = 0;
    for (const auto& element : elements) {
        std::string id;
        std::string name;
        std::string summary;
        // Gives the code below an object to read and write even for an odd element. An event that
        // is no object still becomes a row, with the name "null " and a made-up id.
        auto copy = element.is_object() ? element : nlohmann::json::object();
        switch (kind) {
            case ResourceKind::LogGroup:
                id = required(element, "logGroupName");
                name = id;
                summary = "Retention: " + compact(copy, "retentionInDays") + " days (null = never)";
                break;
            case ResourceKind::LogStream:
                id = required(element, "logStreamName");
                name = id;
                summary = "Last event: " + compact(copy, "lastEventTimestamp");
                // Needed later by group_of when this stream is opened and by plan when it is
                // deleted.
                copy["logGroupName"] = group;
                break;
            default: {
                auto event_id = copy.find("eventId");
                id = event_id != copy.end() && event_id->is_string()
                         ? event_id->get<std::string>()
                         : origin + ":" + std::to_string(i);
                auto message = copy.find("message");
                name = compact(copy, "timestamp") + " " +
                       (message != copy.end() && message->is_string() ? message->get<std::string>()
                                                                      : std::string());
                copy["logGroupName"] = group;
                // The events of GetLogEvents do not say which stream they belong to, so it is
                // added here; a name already in the event is kept.
                if (stream && !copy.contains("logStreamName")) copy["logStreamName"] = parent->name;
                break;
            }
        }
        // The position in this reply, counted from zero for each page.
        copy["ordinal"] = i;
        auto row = Resource::create(std::move(id), kind, region, std::move(copy));
        row.name = std::move(name);
        row.summary = std::move(summary);
        page.push(std::move(row), limit);
        ++i;
    }
    return page;
}

Resource details(const AwsHttp& client, const Resource& group, std::stop_token stop) {
    auto described = json(client, group.region, "logs", "DescribeLogGroups",
                          {{"logGroupNames", nlohmann::json::array({group.name})}}, stop);
    const nlohmann::json* found = nullptr;
    for (const auto& element : array(described, "logGroups")) {
        auto name = element.is_object() ? element.find("logGroupName") : element.end();
        // The name is compared exactly, even though the request asked for this group, and an
        // element that is no object or lacks a text name is passed over.
        if (element.is_object() && name != element.end() && name->is_string() &&
            name->get_ref<const std::string&>() == group.name) {
            found = &element;
            break;
        }
    }
    if (!found) throw ApiError::local("Log group disappeared");
    // Asked for after the group is found, so a vanished group is reported as such and costs one
    // request.
    auto tags = json(client, group.region, "logs", "ListTagsLogGroup",
                     {{"logGroupName", group.name}}, stop);
    // Keeps the row's identity and summary; the details are replaced as a whole, so members that
    // list added, such as the ordinal, are gone.
    Resource copy = group;
    copy.details = *found;
    copy.details["tags"] =
        tags.is_object() && tags.contains("tags") ? tags["tags"] : nlohmann::json::object();
    return copy;
}

forms::Form form(const AwsHttp& client, const std::string& region, const Location& location,
                 const std::optional<Resource>& resource, forms::Action action,
                 std::stop_token stop) {
    std::optional<Resource> target = resource;
    // Refreshed before the action is looked at, so a group that has vanished is reported here
    // whatever the action. Streams and events are used as their rows describe them.
    if (target && target->kind == ResourceKind::LogGroup)
        target = logs::details(client, *target, stop);
    // Inside a group, creating means creating a stream. The changed action is stored in the form,
    // and plan later chooses its call by it.
    if (action == Action::Create && location.parent) action = Action::CreateStream;
    switch (action) {
        case Action::Create: {
            Form built = Form::create(Service::Logs, action, region, target);
            built.fields.push_back(Field::text("name", "Group name", "", true));
            built.fields.push_back(Field::tags(nlohmann::json::object()));
            return built;
        }
        case Action::CreateStream: {
            // The place being viewed wins over the selected row; without one, the selected and
            // refreshed row is used.
            if (location.parent) target = *location.parent;
            if (!target) throw ApiError::local("Select a log group first");
            Form built = Form::create(Service::Logs, action, region, target);
            built.fields.push_back(Field::text("name", "Stream name", "", true));
            return built;
        }
        case Action::Edit: {
            if (!target) throw ApiError::local("No group selected");
            if (target->kind != ResourceKind::LogGroup)
                throw ApiError::local("Only log-group retention and tags can be edited");
            Form built = Form::create(Service::Logs, action, region, target);
            // The current value is the field's baseline. Blank stands for no retention, and
            // clearing a filled field is what makes edit_plan remove the policy.
            built.fields.push_back(Field::text("retention",
                                               "Retention (days; blank = never expire)",
                                               retention_of(*target), false));
            built.fields.push_back(Field::tags(tags_of(*target)));
            return built;
        }
        case Action::Delete: {
            Form built = Form::create(Service::Logs, action, region, target);
            built.note = target && target->kind != ResourceKind::LogGroup
                             ? "Deleting this stream removes its events."
                             : "Deleting this log group removes all streams and events.";
            return built;
        }
        default:
            break;
    }
    throw ApiError::local("Unsupported Logs action");
}

// Trusts the action stored in the form and makes no request, so the calls can be shown before they
// are sent.
std::vector<Call> plan(const forms::Form& form) {
    switch (form.action) {
        case Action::Create: {
            // Parsed before the call is built, so unusable tags throw and no group is planned
            // without them.
            auto tags = forms::parse_tags(form.value("tags"));
            return {logs_call("CreateLogGroup", {{"logGroupName", std::string(form.value("name"))},
                                                 {"tags", tags_json(tags)}})};
        }
        case Action::Edit:
            return edit_plan(form);
        case Action::Delete:
            // A stream's name is unique just within its group, so the group's name must be sent
            // too; it comes from the row's details.
            if (form.resource && form.resource->kind == ResourceKind::LogStream)
                return {
                    logs_call("DeleteLogStream",
                              {{"logGroupName", std::string(form.resource->text("logGroupName"))},
                               {"logStreamName", form.resource->name}})};
            return {logs_call("DeleteLogGroup", {{"logGroupName", group_name(form)}})};
        case Action::CreateStream:
            return {
                logs_call("CreateLogStream", {{"logGroupName", group_name(form)},
                                              {"logStreamName", std::string(form.value("name"))}})};
        default:
            break;
    }
    throw ApiError::local("Unsupported Logs action");
}

}  // namespace quoravin::tui::services::logs
