/*
 * Answers Step Functions calls. answer() parses the body, takes the operation name from the
 * request and lets route() find its row in the table; the row's handler reads the members, calls
 * the service and shapes the result as JSON. Refusals travel as thrown AwsError values and are
 * encoded in answer(). Since the first throw ends the call, the order in which a handler reads its
 * members decides which error the caller sees.
 */
#include "routes/states/states_endpoint.hpp"

#include <limits>

#include "models/aws/paging.hpp"
#include "models/internal_headers.hpp"
#include "models/operation_table.hpp"
#include "models/utf8.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/states/encode.hpp"
#include "routes/states/operations.hpp"
#include "services/states/service.hpp"

namespace quoravin::routes::states {

namespace {

using json_input::JsonInput;
using json_input::Page;
using nlohmann::json;
using services::states::service::StepFunctions;
namespace records = models::states;

const protocol::reply::JsonReply& states_reply() {
    // Built on the first call and shared from then on; C++ makes this initialisation safe when
    // several threads arrive at once. Success and error replies both use it, so they carry the
    // same content type.
    static const protocol::reply::JsonReply reply{"application/x-amz-json-1.0"};
    return reply;
}

AwsError bad_request(std::string message) {
    return AwsError::client("ValidationException", std::move(message));
}

// The longest definition, in characters, that a machine may have: the cloud's own bound, so that
// no definition past it is parsed or kept.
constexpr std::size_t longest_definition = 1'048'576;

// The limit is inclusive and counts characters: 1,048,576 pass and 1,048,577 are refused. A text
// of 1,048,577 bytes that holds one two-byte character has 1,048,576 characters and passes.
void bounded_definition(const std::string& definition) {
    // Characters never outnumber bytes, so only a long text is counted.
    if (definition.size() > longest_definition &&
        models::utf8::length(definition) > longest_definition) {
        throw json_input::invalid("definition", "Member must have length less than or equal to " +
                                                    std::to_string(longest_definition));
    }
}

// A missing token becomes an explicit JSON null, so "nextToken" is a member of the value even on
// the last page.
json token_of(const std::optional<std::string>& token) {
    return token ? json(*token) : json(nullptr);
}

// One page of `items` under `member`, cut by "maxResults" and "nextToken" (read after the
// listing, so that the listing's own refusals come first).
json listing(const char* member, std::vector<json> items, const JsonInput& input) {
    // "maxResults" is read before "nextToken", so when both are bad the limit is the one refused.
    const auto limit = input.integer("maxResults");
    const auto token = input.text("nextToken");
    auto page = Page::of(std::move(items), limit, token);
    return {{member, std::move(page.items)}, {"nextToken", token_of(page.next_token)}};
}

using Handler = json (*)(const StepFunctions& service, const AwsRequest& request,
                         const JsonInput& input);
using Operation = models::operation_table::Operation<Handler>;

json create_machine(const StepFunctions& service, const AwsRequest& request,
                    const JsonInput& input) {
    services::states::service::NewMachine machine;
    // The type is checked before the required members, so a call with an unknown type and no name
    // is refused for its type. When it is absent, the value that NewMachine starts with stands.
    if (const auto type = input.text("type")) {
        const auto parsed = records::parse_machine_type(*type);
        if (!parsed) throw bad_request("Invalid type '" + *type + "'");
        machine.machine_type = *parsed;
    }
    machine.name = input.required("name");
    machine.definition = input.required("definition");
    bounded_definition(machine.definition);
    machine.role_arn = input.required("roleArn");
    // The record is moved into the service, so the reply must be built from what the service
    // returns and not from `machine`.
    const auto created = service.create_machine(request.region, std::move(machine));
    return {{"stateMachineArn", created.arn},
            {"creationDate", encode::epoch(created.creation_date)}};
}

json update_machine(const StepFunctions& service, const AwsRequest& request,
                    const JsonInput& input) {
    const auto arn = input.required("stateMachineArn");
    // The definition and the role stay optional all the way to the service, so an absent member is
    // passed on as absent and not as an empty text. The length check applies only to a definition
    // that was sent.
    auto definition = input.text("definition");
    if (definition) bounded_definition(*definition);
    auto role = input.text("roleArn");
    const auto updated =
        service.update_machine(request.region, arn, std::move(definition), std::move(role));
    return {{"updateDate", encode::epoch(updated.update_date)}};
}

json delete_machine(const StepFunctions& service, const AwsRequest& request,
                    const JsonInput& input) {
    service.delete_machine(request.region, input.required("stateMachineArn"));
    return json::object();
}

json describe_machine(const StepFunctions& service, const AwsRequest& request,
                      const JsonInput& input) {
    return encode::machine(service.machine(request.region, input.required("stateMachineArn")));
}

json list_machines(const StepFunctions& service, const AwsRequest& request,
                   const JsonInput& input) {
    std::vector<json> items;
    // Each machine the service returns is encoded before the page is cut, so the cost of a call
    // grows with the number of machines and not with "maxResults".
    for (const auto& machine : service.machines(request.region)) {
        items.push_back(encode::machine_item(machine));
    }
    return listing("stateMachines", std::move(items), input);
}

json start_execution(const StepFunctions& service, const AwsRequest& request,
                     const JsonInput& input) {
    const auto arn = input.required("stateMachineArn");
    auto name = input.text("name");
    auto text = input.text("input");
    // The verified caller ARN comes from a request header and not from the body; without that
    // header the service receives an empty string. An absent name or input is passed on as
    // nullopt.
    const auto started =
        service.start_execution(request.region, arn, std::move(name), std::move(text),
                                request.header(models::request::verified_arn_header)
                                    .value_or(std::string()));
    return {{"executionArn", started.execution_arn},
            {"startDate", encode::epoch(started.start_date)}};
}

json stop_execution(const StepFunctions& service, const AwsRequest& request,
                    const JsonInput& input) {
    const auto arn = input.required("executionArn");
    auto error = input.text("error");
    auto cause = input.text("cause");
    const auto stopped =
        service.stop_execution(request.region, arn, std::move(error), std::move(cause));
    // The record's stop date is optional, so it is tested before it is dereferenced; an absent one
    // is written as null.
    return {
        {"stopDate", stopped.stop_date ? json(encode::epoch(*stopped.stop_date)) : json(nullptr)}};
}

json describe_execution(const StepFunctions& service, const AwsRequest& request,
                        const JsonInput& input) {
    return encode::execution(service.execution(request.region, input.required("executionArn")));
}

json list_executions(const StepFunctions& service, const AwsRequest& request,
                     const JsonInput& input) {
    // An unset status asks for executions without a filter. The parser also gives an unset value
    // for a name it does not know, so the throw below is what keeps a misspelled filter from
    // listing everything. The filter is read before the ARN, so a bad one is refused first.
    std::optional<records::ExecutionStatus> status;
    if (const auto filter = input.text("statusFilter")) {
        status = records::parse_execution_status(*filter);
        if (!status) throw bad_request("Invalid statusFilter '" + *filter + "'");
    }
    const auto arn = input.required("stateMachineArn");
    std::vector<json> items;
    for (const auto& execution : service.executions(request.region, arn, status)) {
        items.push_back(encode::execution_item(execution));
    }
    return listing("executions", std::move(items), input);
}

// One window of the journal, never the whole history: the page's own members are read before
// the lookup but refused only after it, so that a missing execution is heard first.
json execution_history(const StepFunctions& service, const AwsRequest& request,
                       const JsonInput& input) {
    // Read outside the try block: without an ARN there is nothing to look up, so this refusal goes
    // out at once.
    const auto arn = input.required("executionArn");
    bool reverse = false;
    std::optional<std::uint64_t> limit;
    std::uint64_t offset = 0;
    // Holds the first refusal of the paging members until the execution has been looked up. The
    // reads share one try block, so a bad "reverseOrder" keeps the later two from being read.
    std::optional<AwsError> refused;
    try {
        reverse = input.boolean("reverseOrder").value_or(false);
        limit = input.integer("maxResults");
        offset = Page::offset(input.text("nextToken"));
    } catch (const AwsError& error) {
        refused = error;
    }
    // The lookup is made only for the error it may throw, so it asks for zero events and drops the
    // result. If it throws, that error replaces the stored one; otherwise the stored one is
    // thrown.
    if (refused) {
        (void)service.history(request.region, arn, 0, 0, false);
        throw *refused;
    }
    constexpr auto all = std::numeric_limits<std::uint64_t>::max();
    // An absent or zero "maxResults" means everything from the offset on, expressed as the largest
    // 64-bit count.
    const std::uint64_t count = limit && *limit != 0 ? *limit : all;
    const auto page = service.history(request.region, arn, offset, count, reverse);
    std::vector<json> events;
    events.reserve(page.events.size());
    for (const auto& event : page.events) events.push_back(encode::event(event));
    // Adds without wrapping. With offset 5 and no limit, a plain sum would wrap round to 4; in a
    // history of 10 events that would yield a token pointing back to event 4, and the caller would
    // never finish. The comparison caps the end at the maximum instead.
    const std::uint64_t end = count > all - offset ? all : offset + count;
    // The token is the position where the next page begins, in decimal, and Page::offset reads it
    // back. With 35 events, offset 20 and a limit of 10, the end is 30 and a token follows; from
    // 30 the end is 40, past the total, so there is none.
    const auto next =
        end < page.total ? std::optional(models::aws::paging::decimal_token(end)) : std::nullopt;
    return {{"events", std::move(events)}, {"nextToken", token_of(next)}};
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateStateMachine", false, create_machine},
    {"UpdateStateMachine", false, update_machine},
    {"DeleteStateMachine", false, delete_machine},
    {"DescribeStateMachine", true, describe_machine},
    {"ListStateMachines", true, list_machines},
    {"StartExecution", false, start_execution},
    {"StopExecution", false, stop_execution},
    {"DescribeExecution", true, describe_execution},
    {"ListExecutions", true, list_executions},
    {"GetExecutionHistory", true, execution_history},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

// Rows come from the table above, which is checked at compile time against operations::names, so
// an operation must be added to both. A name without a row is refused here, before a handler reads
// its members.
json route(const StepFunctions& service, const std::string& operation, const AwsRequest& request,
           const JsonInput& input) {
    const auto* row = operations_table.find(operation);
    if (row == nullptr) {
        throw AwsError::client("UnknownOperationException",
                               "Operation " + operation + " is not supported");
    }
    return row->handler(service, request, input);
}

}  // namespace

AwsResponse answer(const StepFunctions& service, const AwsRequest& request) {
    return models::endpoint::guarded_answer(
        "Step Functions request",
        [&] {
            // Parsing comes before the operation name is read, so a malformed body is refused even
            // when the operation is unknown too.
            const auto input = JsonInput::parse(request.body.view());
            return states_reply().success(
                request.request_id,
                route(service, protocol::catalog_json::operation_name(request), request, input));
        },
        [&](const AwsError& error) { return states_reply().error(error, request.request_id); });
}

// The request is taken by value and lives until the reply is built, so answer() and the handlers
// can work on it by reference.
AwsResponse StepFunctionsEndpoint::respond(AwsRequest request) const {
    return answer(*service_, request);
}

}  // namespace quoravin::routes::states
