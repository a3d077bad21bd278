/*
 * Answers EventBridge calls over JSON: the body is parsed, the operation looked up in a table, and
 * its handler reads the input, calls the service and encodes the result. Handlers report trouble
 * by throwing AwsError, which answer turns into an error reply, so the order in which members are
 * read decides which error a caller sees. PutTargets has a second path that stamps each target
 * with the caller's principal. The endpoint class also works out the extra rights PutTargets
 * needs, from the raw input and apart from the handlers.
 */
#include "routes/events/events_endpoint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/aws/arn.hpp"
#include "models/date_time.hpp"
#include "models/iam/acting.hpp"
#include "models/iam/principal.hpp"
#include "models/internal_headers.hpp"
#include "models/operation_table.hpp"
#include "models/request_parameters.hpp"
#include "routes/actions/action_map.hpp"
#include "routes/events/actions.hpp"
#include "routes/events/operations.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/protocol/reply.hpp"
#include "services/events/service.hpp"
#include "services/events/work.hpp"

namespace quoravin::routes::events {

namespace {

using json_input::JsonInput;
using json_input::Page;
using nlohmann::json;
using services::events::service::EventBridge;
namespace records = models::events;

// One reply encoder is built on first use and shared by all requests; the language makes that
// first construction happen once even when threads race for it.
const protocol::reply::JsonReply& events_reply() {
    static const protocol::reply::JsonReply reply{"application/x-amz-json-1.1"};
    return reply;
}

AwsError bad_request(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

json encode_bus(const records::EventBus& bus) { return {{"Name", bus.name}, {"Arn", bus.arn}}; }

// Optional members are left out when unset, not written as null.
json encode_rule(const records::Rule& rule) {
    json out = {{"Name", rule.name},
                {"Arn", rule.arn},
                {"State", rule.state == records::RuleState::Enabled ? "ENABLED" : "DISABLED"},
                {"EventBusName", rule.bus}};
    if (rule.event_pattern) out["EventPattern"] = *rule.event_pattern;
    if (rule.schedule_expression) out["ScheduleExpression"] = *rule.schedule_expression;
    if (rule.description) out["Description"] = *rule.description;
    if (rule.role_arn) out["RoleArn"] = *rule.role_arn;
    return out;
}

// The group id goes back under "SqsParameters", the nesting read_target takes it from. The
// target's maker is not part of the reply.
json encode_target(const records::Target& target) {
    json out = {{"Id", target.id}, {"Arn", target.arn}};
    if (target.input) out["Input"] = *target.input;
    if (target.input_path) out["InputPath"] = *target.input_path;
    if (target.sqs_message_group_id) {
        out["SqsParameters"] = {{"MessageGroupId", *target.sqs_message_group_id}};
    }
    return out;
}

// One page of `items` under `member`, cut by "Limit" and "NextToken" (read after the listing).
json listing(const char* member, std::vector<json> items, const JsonInput& input) {
    const auto limit = input.integer("Limit");
    const auto token = input.text("NextToken");
    auto page = Page::of(std::move(items), limit, token);
    // "NextToken" is written on the last page too, as null. With three items, a limit of 2 gives
    // two items and the token "2", and that token then gives the third item and null.
    return {{member, std::move(page.items)},
            {"NextToken", page.next_token ? json(*page.next_token) : json(nullptr)}};
}

// The instants a timestamp may name: years 0000 to 9999.
constexpr std::int64_t earliest_ms = -62'167'219'200'000;
// Both bounds are themselves accepted; entry_time refuses only what lies beyond them.
constexpr std::int64_t latest_ms = 253'402'300'799'999;

// A PutEvents "Time": epoch seconds (any JSON number) or RFC 3339 text, as milliseconds.
std::int64_t entry_time(const json& value) {
    const auto refused = [] { return bad_request("Parameter Time is not a valid timestamp"); };
    std::int64_t whole = 0;
    if (value.is_number()) {
        // Compared as a double before any cast: 1e300 saturates instead of overflowing.
        const double ms = value.get<double>() * 1000.0;
        // Casting a double outside the range of int64 is undefined behaviour, so such values take
        // the nearest extreme instead, and the year check below then refuses them.
        if (ms >= 9.223372036854775e18) {
            whole = std::numeric_limits<std::int64_t>::max();
        } else if (ms <= -9.223372036854775e18) {
            whole = std::numeric_limits<std::int64_t>::min();
        } else {
            // The fraction of a millisecond is dropped toward zero: 1.2345 seconds becomes 1234
            // and -0.0015 becomes -1.
            whole = static_cast<std::int64_t>(std::trunc(ms));
        }
    } else if (const auto text = value.is_string() ? models::date_time::parse_rfc3339_offset(
                                                         value.get_ref<const std::string&>())
                                                   : std::nullopt) {
        // Four-digit years with an offset may still fall outside them in UTC.
        whole = text->utc.seconds * 1000 + text->utc.nanos / 1'000'000;
    } else {
        // Reached by text that does not parse and by other JSON types, such as true.
        throw refused();
    }
    // Checked in UTC for numbers and text alike. "0000-01-01T00:30:00+01:00" is 23:30 of the day
    // before in UTC, which lies ahead of year 0000, so it is refused although its written year is
    // in range.
    if (whole < earliest_ms || whole > latest_ms) throw refused();
    return whole;
}

// One PutEvents entry, its members read in order, so that the first bad one is reported.
records::EventEntry read_entry(const JsonInput& input) {
    records::EventEntry entry;
    entry.source = input.text("Source");
    entry.detail_type = input.text("DetailType");
    entry.detail = input.text("Detail");
    // An absent bus is settled to "default" here, so the service gets a name for each entry.
    entry.bus = input.text("EventBusName").value_or("default");
    entry.resources = input.strings("Resources");
    // Without a "Time" the entry's time stays as the record sets it up; a value is stored only
    // after entry_time has accepted it.
    if (const auto time = input.value("Time")) entry.time_ms = entry_time(*time);
    return entry;
}

// Options the service cannot honour are refused by name rather than dropped, so a caller never
// believes that a retry policy, say, is in force. They are checked before the required members: a
// target with "RetryPolicy" and no "Id" is refused for the policy.
records::Target read_target(const JsonInput& input) {
    static constexpr std::string_view unsupported[] = {
        "InputTransformer",     "RoleArn",
        "DeadLetterConfig",     "RetryPolicy",
        "AppSyncParameters",    "BatchParameters",
        "EcsParameters",        "HttpParameters",
        "KinesisParameters",    "RedshiftDataParameters",
        "RunCommandParameters", "SageMakerPipelineParameters"};
    for (const auto member : unsupported) {
        // A null member counts as absent, so {"RetryPolicy": null} passes.
        if (input.value(member)) {
            throw bad_request("Target option " + std::string(member) + " is not implemented");
        }
    }
    records::Target target;
    if (const auto sqs = input.value("SqsParameters")) {
        if (!sqs->is_object()) throw bad_request("SqsParameters must be an object");
        // Unknown keys are looked for first, so an object with a wrong key and no group id is
        // refused for the key.
        for (const auto& [key, value] : sqs->items()) {
            if (key != "MessageGroupId") throw bad_request("Unsupported SqsParameters option");
        }
        const auto group = sqs->find("MessageGroupId");
        // When "SqsParameters" is given at all, the group id is required; an empty object ends
        // here.
        if (group == sqs->end() || !group->is_string()) {
            throw bad_request("SqsParameters.MessageGroupId must be a string");
        }
        target.sqs_message_group_id = group->get<std::string>();
    }
    target.id = input.required("Id");
    target.arn = input.required("Arn");
    target.input = input.text("Input");
    target.input_path = input.text("InputPath");
    return target;
}

// The match is exact in case: an absent state means enabled, while "enabled" in lower case is
// refused.
records::RuleState read_state(const JsonInput& input) {
    const auto state = input.text("State");
    if (!state || *state == "ENABLED") return records::RuleState::Enabled;
    if (*state == "DISABLED") return records::RuleState::Disabled;
    throw bad_request("Invalid State '" + *state + "'");
}

using Handler = json (*)(EventBridge& service, std::string_view operation,
                         const AwsRequest& request, const JsonInput& input);
using Operation = models::operation_table::Operation<Handler>;

// Works in two passes. All entries are read before the first is published, so a malformed one
// refuses the whole call with nothing sent. After that, a failure returned by the service belongs
// to its own entry and the rest still go out.
json put_events(EventBridge& service, std::string_view, const AwsRequest& request,
                const JsonInput& input) {
    std::vector<records::EventEntry> entries;
    for (const auto& entry : input.structures("Entries")) entries.push_back(read_entry(entry));
    // An absent "Entries" shows up here as an empty list and gets the same refusal as eleven
    // entries.
    if (entries.empty() || entries.size() > 10) {
        throw bad_request("Entries must contain between 1 and 10 events");
    }
    std::size_t failed = 0;
    json results = json::array();
    // What the entries queue is counted to the principal of the verified caller.
    const auto producer = models::iam::principal_of(
        request.header(models::request::verified_arn_header).value_or(""));
    // Each entry adds exactly one result, in request order, so a caller can match a failure to its
    // entry by position.
    for (std::size_t position = 0; position < entries.size(); ++position) {
        auto result = service.publish(request.region, position, entries[position], producer);
        if (const auto* id = std::get_if<std::string>(&result)) {
            results.push_back({{"EventId", *id}});
        } else {
            // Anything other than an id must be a FailedEntry; std::get throws on any other
            // alternative.
            const auto& failure = std::get<records::FailedEntry>(result);
            ++failed;
            results.push_back({{"ErrorCode", failure.code}, {"ErrorMessage", failure.message}});
        }
    }
    return {{"FailedEntryCount", failed}, {"Entries", std::move(results)}};
}

json describe_bus(EventBridge& service, std::string_view, const AwsRequest& request,
                  const JsonInput& input) {
    return encode_bus(service.event_buses().bus(request.region, input.text("Name")));
}

// Needs neither the service instance nor the region, since the match depends only on the two
// texts. "EventPattern" is read first, so it is the one reported when both are missing.
json test_pattern(EventBridge&, std::string_view, const AwsRequest&, const JsonInput& input) {
    const auto pattern = input.required("EventPattern");
    const auto event = input.required("Event");
    return {{"Result", EventBridge::test_pattern(pattern, event)}};
}

json create_bus(EventBridge& service, std::string_view, const AwsRequest& request,
                const JsonInput& input) {
    return {{"EventBusArn",
             service.event_buses().create_bus(request.region, input.required("Name")).arn}};
}

// The service returns the full listing for the prefix, and paging happens afterwards on the
// encoded items; list_rules and list_targets page in the same way.
json list_buses(EventBridge& service, std::string_view, const AwsRequest& request,
                const JsonInput& input) {
    std::vector<json> items;
    for (const auto& bus : service.event_buses().buses(request.region, input.text("NamePrefix"))) {
        items.push_back(encode_bus(bus));
    }
    return listing("EventBuses", std::move(items), input);
}

json delete_bus(EventBridge& service, std::string_view, const AwsRequest& request,
                const JsonInput& input) {
    service.event_buses().delete_bus(request.region, input.required("Name"));
    return json::object();
}

// The rule and target operations read "EventBusName" first.
json put_rule(EventBridge& service, std::string_view, const AwsRequest& request,
              const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    services::events::service::NewRule rule;
    // The state is read ahead of the name, so a request with a bad state and no name is refused
    // for the state.
    rule.state = read_state(input);
    rule.name = input.required("Name");
    // The default bus is filled in here because NewRule takes a plain name; the other rule
    // handlers hand the optional on as it is.
    rule.bus = bus.value_or("default");
    rule.event_pattern = input.text("EventPattern");
    rule.schedule_expression = input.text("ScheduleExpression");
    rule.description = input.text("Description");
    rule.role_arn = input.text("RoleArn");
    return {{"RuleArn", service.put_rule(request.region, rule).arn}};
}

json list_rules(EventBridge& service, std::string_view, const AwsRequest& request,
                const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    std::vector<json> items;
    for (const auto& rule : service.rules(request.region, bus, input.text("NamePrefix"))) {
        items.push_back(encode_rule(rule));
    }
    return listing("Rules", std::move(items), input);
}

json describe_rule(EventBridge& service, std::string_view, const AwsRequest& request,
                   const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    const auto rule = service.rule(request.region, bus, input.required("Name"));
    auto out = encode_rule(rule);
    // The creator is not stored apart: it is the account field of the rule's own ARN.
    out["CreatedBy"] = std::string(models::aws::arn_account(rule.arn));
    return out;
}

json delete_rule(EventBridge& service, std::string_view, const AwsRequest& request,
                 const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    service.delete_rule(request.region, bus, input.required("Name"));
    return json::object();
}

// The state is a template argument so that enabling and disabling each become a plain function
// with the Handler signature, which a table row can hold.
template <records::RuleState state>
json set_rule_state(EventBridge& service, std::string_view, const AwsRequest& request,
                    const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    service.set_rule_state(request.region, bus, input.required("Name"), state);
    return json::object();
}

// The count is fixed at zero because callers get here only after the service call has returned; a
// failure leaves as an exception and becomes an error reply instead.
json no_failed_entries() { return {{"FailedEntryCount", 0}, {"FailedEntries", json::array()}}; }

// All targets are read before the service is called, so one bad target means none is put. They are
// also read before "Rule", and a bad target is therefore reported ahead of a missing rule name.
json put_targets_for(EventBridge& service, const AwsRequest& request, const JsonInput& input,
                     const std::string& maker) {
    const auto bus = input.text("EventBusName");
    std::vector<records::Target> targets;
    for (const auto& each : input.structures("Targets")) {
        targets.push_back(read_target(each));
        // An empty maker leaves the record's own value untouched.
        if (!maker.empty()) targets.back().maker = maker;
    }
    service.put_targets(request.region, bus, input.required("Rule"), targets);
    return no_failed_entries();
}

// This is the path from the table, which has no caller principal to give; answer calls
// put_targets_for itself when it has one.
json put_targets(EventBridge& service, std::string_view, const AwsRequest& request,
                 const JsonInput& input) {
    return put_targets_for(service, request, input, {});
}

json remove_targets(EventBridge& service, std::string_view, const AwsRequest& request,
                    const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    const auto rule = input.required("Rule");
    service.remove_targets(request.region, bus, rule, input.strings("Ids"));
    return no_failed_entries();
}

// The targets come with the rule record, so one lookup serves the whole listing, in the order the
// rule holds them.
json list_targets(EventBridge& service, std::string_view, const AwsRequest& request,
                  const JsonInput& input) {
    const auto bus = input.text("EventBusName");
    const auto rule = service.rule(request.region, bus, input.required("Rule"));
    std::vector<json> items;
    for (const auto& target : rule.targets) items.push_back(encode_target(target));
    return listing("Targets", std::move(items), input);
}

// A name it does not serve: a member of the wrong type first, then "UnknownOperationException".
json unknown(EventBridge&, std::string_view operation, const AwsRequest&, const JsonInput& input) {
    // Read only for its refusal: a call to "Nope" with a number as "EventBusName" gets
    // ValidationException, not the unknown operation.
    [[maybe_unused]] const auto bus = input.text("EventBusName");
    throw AwsError("UnknownOperationException",
                   "Operation " + std::string(operation) + " is not supported", 400);
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"PutEvents", false, put_events},
    {"DescribeEventBus", true, describe_bus},
    {"TestEventPattern", true, test_pattern},
    {"CreateEventBus", false, create_bus},
    {"ListEventBuses", true, list_buses},
    {"DeleteEventBus", false, delete_bus},
    {"PutRule", false, put_rule},
    {"ListRules", true, list_rules},
    {"DescribeRule", true, describe_rule},
    {"DeleteRule", false, delete_rule},
    {"EnableRule", false, set_rule_state<records::RuleState::Enabled>},
    {"DisableRule", false, set_rule_state<records::RuleState::Disabled>},
    {"PutTargets", false, put_targets},
    {"RemoveTargets", false, remove_targets},
    {"ListTargetsByRule", true, list_targets},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

json route(EventBridge& service, const std::string& operation, const AwsRequest& request,
           const JsonInput& input) {
    // The lookup takes the exact name, so "listrules" finds no row and goes to unknown, as does
    // the empty name of a call without the target header.
    const auto* row = operations_table.find(operation);
    return (row == nullptr ? unknown : row->handler)(service, operation, request, input);
}

// The send right a PutTargets target needs on its ARN; none for a log group.
std::optional<std::string> send_action(std::string_view arn) {
    using services::events::delivery::TargetKind;
    // The kind is judged from the ARN text alone; one that is not recognised asks for no send
    // right here.
    const auto kind = TargetKind::of(arn);
    if (!kind) return std::nullopt;
    switch (kind->kind) {
        case TargetKind::Sqs:
            return "sqs:SendMessage";
        case TargetKind::Sns:
            return "sns:Publish";
        case TargetKind::Lambda:
            return "lambda:InvokeFunction";
        case TargetKind::StateMachine:
            return "states:StartExecution";
        case TargetKind::Logs:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Parsing, dispatch and encoding all run inside the guarded call, so an AwsError from any of them
// becomes a JSON error carrying the request id.
AwsResponse answer(EventBridge& service, const AwsRequest& request, const std::string& maker) {
    return models::endpoint::guarded_answer(
        "EventBridge request",
        [&] {
            // The body is parsed before the operation is looked up, so a body that cannot be read
            // is reported ahead of an unknown operation.
            const auto input = JsonInput::parse(request.body.view());
            const auto operation = protocol::catalog_json::operation_name(request);
            // Handlers have no parameter for a maker, so PutTargets leaves the table when there is
            // one; both paths end in put_targets_for.
            return events_reply().success(request.request_id,
                                          operation == "PutTargets" && !maker.empty()
                                              ? put_targets_for(service, request, input, maker)
                                              : route(service, operation, request, input));
        },
        [&](const AwsError& error) { return events_reply().error(error, request.request_id); });
}

// The list starts with "events:PutTargets" on the rule, and each target then adds up to two more.
// A target with an SQS ARN and a role adds "iam:PassRole" on the role, then "sqs:SendMessage" on
// the queue.
models::endpoint::PermissionTargets EventBridgeEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto operation = protocol::catalog_json::operation_name(request);
    // An operation it does not serve is answered by the endpoint with no decision at all.
    if (operation != "PutTargets") return std::nullopt;
    namespace actions = routes::actions;
    const actions::Scope scope{request.region.name(), service_->account()};
    const auto input = actions::Input::of(request, true);
    auto targets = events::actions::targets("PutTargets", scope, input);
    if (!targets) return std::nullopt;
    const auto listed = input.object().find("Targets");
    // Without an array of targets, the right on the rule is the only one asked for.
    if (listed == input.object().end() || !listed->is_array()) return targets;
    for (const auto& each : *listed) {
        // Elements of the wrong shape add no right here and do not stop the loop, so the targets
        // after them are still examined.
        if (!each.is_object()) continue;
        // A target's role is handed over even though its use is refused: the decision comes
        // first, as EventBridge's does.
        if (const auto role = each.find("RoleArn"); role != each.end() && role->is_string()) {
            targets->push_back(models::iam::acting::target(
                models::iam::acting::site("events", "PutTargets",
                                          models::iam::acting::pass_role_action),
                role->get<std::string>()));
        }
        const auto arn = each.find("Arn");
        // This skips only the send right; a role found just above stays in the list.
        if (arn == each.end() || !arn->is_string()) continue;
        if (const auto action = send_action(arn->get_ref<const std::string&>())) {
            targets->push_back(models::iam::acting::target("events", "PutTargets", *action,
                                                           arn->get<std::string>()));
        }
    }
    return targets;
}

// A second call replaces the access given before. respond reads this member without a lock, so it
// has to be set before the endpoint starts serving.
EventBridgeEndpoint& EventBridgeEndpoint::with_caller_access(ObjectAccess access) {
    caller_access_.emplace(std::move(access));
    return *this;
}

// Without caller access the maker is empty, and targets are then put through the table with no
// principal stamped on them.
AwsResponse EventBridgeEndpoint::respond(AwsRequest request) const {
    return answer(*service_, request,
                  caller_access_ ? caller_access_->acting_principal(request) : std::string());
}

}  // namespace quoravin::routes::events
