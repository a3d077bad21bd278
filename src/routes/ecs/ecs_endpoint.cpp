/*
 * Answers the ECS calls: it takes the operation from the target header, finds its row in a
 * constant table and runs the row's handler on the parsed body. A handler decodes its members,
 * calls one component of the service and encodes the result, and an AwsError thrown on the way
 * becomes the error reply. The row's terms set a longer path for some operations, with a bound on
 * the body or a check of the roles handed to tasks. Permission targets are worked out separately
 * from the same request, and for launching operations they include the roles of the task
 * definition. Both paths read the endpoint's service, and the role check must be installed before
 * requests arrive.
 */
#include "routes/ecs/ecs_endpoint.hpp"

#include <algorithm>
#include <string_view>

#include "models/caller.hpp"
#include "models/iam/acting.hpp"
#include "models/operation_table.hpp"
#include "routes/actions/action_map.hpp"
#include "routes/ecs/decode.hpp"
#include "routes/ecs/descriptor.hpp"
#include "routes/ecs/encode.hpp"
#include "routes/ecs/operations.hpp"
#include "routes/json_input.hpp"
#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/catalog/component.hpp"
#include "services/ecs/clusters/component.hpp"
#include "services/ecs/components.hpp"
#include "services/ecs/replicas/component.hpp"
#include "services/ecs/tasks/component.hpp"

namespace quoravin::routes::ecs {

// What a handler is given: the service, the request's region, its body, the caller the gateway
// verified and, for an operation that launches tasks, the role check of the revision it uses
// (empty otherwise).
struct EcsEndpoint::Call {
    // The members are references to what respond holds for one request, so a handler must not keep
    // a Call or capture it in work that outlives the reply.
    services::ecs::EcsComponents& ecs;
    const models::region::Region& region;
    const nlohmann::json& body;
    const models::caller::Caller& caller;
    const services::ecs::Admission& admit;
};

namespace {

using encode::texts;
using models::region::Region;
using nlohmann::json;
using services::ecs::Admission;
using services::ecs::EcsComponents;

// Starts from an explicit array so that no failures encode as [] and not as null.
json failures(const std::vector<models::ecs::Failure>& entries) {
    auto out = json::array();
    for (const auto& entry : entries) out.push_back(encode::failure(entry));
    return out;
}

// The "tags" member is present in either case; it is an empty array when tags were not asked for
// or the revision holds no definition.
json definition_reply(const models::ecs::TaskDefinition& definition, bool with_tags) {
    json tags = json::array();
    if (with_tags && definition.definition) tags = encode::tags(definition.definition->tags);
    return json{{"taskDefinition", encode::task_definition(definition)}, {"tags", std::move(tags)}};
}

using Call = EcsEndpoint::Call;
using Operation = EcsEndpoint::Operation;

// One page of a listing's `arns` under `member`: "maxResults" of them (1 to 100, `absent` when
// not given) from the offset "nextToken" names, with the token of the next page while any
// remain. Read after the listing, so that its own refusals come first.
json page_of(const Call& c, const char* member, const std::vector<std::string>& arns,
             std::int64_t absent = 100) {
    // The bound applies to what the request gives; `absent` is not checked and must itself lie
    // between 1 and 100.
    constexpr std::int64_t most = 100;
    std::int64_t limit = absent;
    // Asks for presence before type, since integer() alone gives nullopt both for a missing member
    // and for a bad one. So null, "5", 2.5, 0 and 101 are refused, and only a member left out
    // takes the default.
    if (decode::member(c.body, "maxResults") != nullptr) {
        const auto given = decode::integer(c.body, "maxResults");
        if (!given || *given < 1 || *given > most) {
            throw AwsError("InvalidParameterException", "maxResults must be between 1 and 100.",
                           400);
        }
        limit = *given;
    }
    std::uint64_t start = 0;
    // Whatever refusal the shared paging code raises for a token is replaced by the one ECS
    // listings give.
    try {
        start = json_input::Page::offset(decode::text(c.body, "nextToken"));
    } catch (const AwsError&) {
        throw AwsError("InvalidParameterException", "Invalid nextToken.", 400);
    }
    // The limit is at least 1 by now, so the cast to unsigned cannot wrap.
    auto page = json_input::Page::from(std::vector<json>(arns.begin(), arns.end()), start,
                                       static_cast<std::uint64_t>(limit));
    json out{{member, std::move(page.items)}};
    // The last page leaves the member out, which tells a client to stop.
    if (page.next_token) out["nextToken"] = *page.next_token;
    return out;
}

// No member is required here: a name that is missing or no string reaches the service as nullopt.
json create_cluster(const Call& c) {
    auto name = decode::text(c.body, "clusterName");
    auto tags = decode::tags(c.body);
    return json{{"cluster", encode::cluster(
                                c.ecs.clusters().create_cluster(c.region, name, std::move(tags)))}};
}

// Found clusters and failures go out in one successful reply. Without a "clusters" array the
// service gets an empty list and decides what that means.
json describe_clusters(const Call& c) {
    const auto description =
        c.ecs.clusters().describe_clusters(c.region, decode::strings(c.body, "clusters"));
    auto clusters = json::array();
    for (const auto& view : description.clusters) clusters.push_back(encode::cluster(view));
    return json{{"clusters", std::move(clusters)}, {"failures", failures(description.failures)}};
}

// The cluster must be named; unlike the task and service operations, a deletion does not fall back
// to "default".
json delete_cluster(const Call& c) {
    const auto reference = decode::required(c.body, "cluster");
    return json{{"cluster", encode::cluster(c.ecs.clusters().delete_cluster(c.region, reference))}};
}

json list_clusters(const Call& c) {
    return page_of(c, "clusterArns", c.ecs.clusters().list_clusters(c.region));
}

json register_task_definition(const Call& c) {
    return definition_reply(
        c.ecs.definitions().register_task_definition(c.region, decode::task_definition(c.body)),
        true);
}

// Tags are shown only when "include" holds exactly "TAGS"; "tags" in lower case leaves the reply's
// list empty.
json describe_task_definition(const Call& c) {
    const auto reference = decode::required(c.body, "taskDefinition");
    const auto include = decode::strings(c.body, "include");
    const bool with_tags = std::find(include.begin(), include.end(), "TAGS") != include.end();
    return definition_reply(c.ecs.definitions().describe_task_definition(c.region, reference),
                            with_tags);
}

json deregister_task_definition(const Call& c) {
    const auto reference = decode::required(c.body, "taskDefinition");
    // A bare family such as "web" is refused here, so that deregistering does not pick a revision
    // by itself. "web:3" passes, and so does an ARN, which has colons of its own; whether it
    // resolves is left to the service.
    if (reference.find(':') == std::string::npos) {
        throw AwsError("InvalidParameterException",
                       "TaskDefinition must be a family:revision or a full ARN.", 400);
    }
    return json{
        {"taskDefinition", encode::task_definition(c.ecs.definitions().deregister_task_definition(
                               c.region, reference))}};
}

json list_task_definitions(const Call& c) {
    // The status goes to the service unchecked; only its absence is handled here.
    const auto status = decode::text(c.body, "status").value_or("ACTIVE");
    // An absent "sort" compares unequal to "DESC", so anything but that exact word lists in
    // ascending order.
    const bool descending = decode::text(c.body, "sort") == "DESC";
    const auto prefix = decode::text(c.body, "familyPrefix");
    return page_of(c, "taskDefinitionArns",
                   c.ecs.definitions().list_task_definitions(c.region, status, descending, prefix));
}

json list_task_definition_families(const Call& c) {
    const auto status = decode::text(c.body, "status").value_or("ACTIVE");
    const auto prefix = decode::text(c.body, "familyPrefix");
    return page_of(c, "families",
                   c.ecs.definitions().list_task_definition_families(c.region, status, prefix));
}

json run_task(const Call& c) {
    auto request = decode::task_request(c.body);
    // Taken from the verified request after decoding, so nothing in the body can name another
    // caller. The two service operations that launch tasks do the same.
    request.launched_by = c.caller;
    const auto launched = c.ecs.tasks().run_task(c.region, std::move(request), c.admit);
    return tasks_reply(launched.tasks, launched.failures);
}

json stop_task(const Call& c) {
    // The members are read before the service is called, so a missing "task" is refused before the
    // cluster is looked up.
    const auto cluster = decode::text(c.body, "cluster").value_or("default");
    const auto task = decode::required(c.body, "task");
    const auto reason = decode::text(c.body, "reason");
    return json{{"task", encode::task(c.ecs.tasks().stop_task(c.region, cluster, task, reason))}};
}

json list_tasks(const Call& c) {
    return page_of(c, "taskArns", c.ecs.tasks().list_tasks(c.region, decode::task_filter(c.body)));
}

json describe_tasks(const Call& c) {
    const auto cluster = decode::text(c.body, "cluster").value_or("default");
    const auto references = decode::strings(c.body, "tasks");
    const auto described = c.ecs.tasks().describe_tasks(c.region, cluster, references);
    // References that do not resolve are reported next to the tasks found, in the same shape as
    // the reply of RunTask.
    return tasks_reply(described.tasks, described.failures);
}

json create_service(const Call& c) {
    auto request = decode::new_service(c.body);
    request.launched_by = c.caller;
    return json{{"service", encode::service(c.ecs.services().create_service(
                                c.region, std::move(request), c.admit))}};
}

json update_service(const Call& c) {
    // An update may start tasks of another revision, so it carries the caller and the role check
    // as a creation does.
    auto update = decode::service_update(c.body);
    update.launched_by = c.caller;
    return json{
        {"service", encode::service(c.ecs.services().update_service(c.region, update, c.admit))}};
}

json delete_service(const Call& c) {
    // Only a JSON true forces.
    const auto& body = c.body;
    // The string "true" or the number 1 counts as absent and leaves the deletion unforced.
    const bool forced = decode::boolean(body, "force").value_or(false);
    const auto cluster = decode::text(body, "cluster").value_or("default");
    const auto reference = decode::required(body, "service");
    return json{{"service", encode::service(c.ecs.services().delete_service(c.region, cluster,
                                                                            reference, forced))}};
}

json describe_services(const Call& c) {
    const auto cluster = decode::text(c.body, "cluster").value_or("default");
    const auto description =
        c.ecs.services().describe_services(c.region, cluster, decode::strings(c.body, "services"));
    auto services = json::array();
    for (const auto& view : description.services) services.push_back(encode::service(view));
    return json{{"services", std::move(services)}, {"failures", failures(description.failures)}};
}

json list_services(const Call& c) {
    const auto cluster = decode::text(c.body, "cluster").value_or("default");
    // ECS pages its services by 10 unless asked otherwise, its other listings by 100.
    return page_of(c, "serviceArns", c.ecs.services().list_services(c.region, cluster), 10);
}

// Marks the operations whose handlers need a filled Admission. A handler that launches tasks
// without this mark would pass an empty one to the service.
constexpr EcsEndpoint::Terms launches{true};
// Bounds the body of a registration and names the function that builds the refusal from the body's
// length. A bound of zero means none, so a row with a bound must also have that function.
constexpr EcsEndpoint::Terms registration{false, services::ecs::catalog::most_registration_body,
                                          services::ecs::catalog::oversized};

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateCluster", false, create_cluster},
    {"DescribeClusters", true, describe_clusters},
    {"DeleteCluster", false, delete_cluster},
    {"ListClusters", true, list_clusters},
    {"RegisterTaskDefinition", false, register_task_definition, registration},
    {"DescribeTaskDefinition", true, describe_task_definition},
    {"DeregisterTaskDefinition", false, deregister_task_definition},
    {"ListTaskDefinitions", true, list_task_definitions},
    {"ListTaskDefinitionFamilies", true, list_task_definition_families},
    {"RunTask", false, run_task, launches},
    {"StopTask", false, stop_task},
    {"ListTasks", true, list_tasks},
    {"DescribeTasks", true, describe_tasks},
    {"CreateService", false, create_service, launches},
    {"UpdateService", false, update_service, launches},
    {"DeleteService", false, delete_service},
    {"DescribeServices", true, describe_services},
    {"ListServices", true, list_services},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

// Whether the named operation hands its definition's roles to the tasks it launches.
bool launching(std::string_view operation) {
    // An unknown name counts as not launching, which leaves its refusal to respond.
    const auto* row = operations_table.find(operation);
    return row != nullptr && row->terms.launches;
}

}  // namespace

// Shared by the replies that list tasks. Both arrays are present even when empty, so a launch that
// partly fails shows the tasks that started beside the reasons for the others.
json tasks_reply(const std::vector<models::ecs::Task>& tasks,
                 const std::vector<models::ecs::Failure>& entries) {
    auto out = json::array();
    for (const auto& task : tasks) out.push_back(encode::task(task));
    return json{{"tasks", std::move(out)}, {"failures", failures(entries)}};
}

// Cuts the operation out of the target, so the prefix followed by "RunTask" gives "RunTask". A
// missing header is treated as an empty target and refused. The prefix alone passes with an empty
// name, which the table lookup then does not find.
std::string action(const AwsRequest& request) {
    const auto target = request.header("x-amz-target").value_or("");
    if (target.size() < target_prefix.size() || !target.starts_with(target_prefix)) {
        throw AwsError("UnknownOperationException", "Unknown X-Amz-Target '" + target + "'", 400);
    }
    return target.substr(target_prefix.size());
}

// Null when no row has the name. The row belongs to a constant table, so the pointer stays valid
// for the whole run.
const EcsEndpoint::Operation* EcsEndpoint::operation_named(std::string_view name) {
    return operations_table.find(name);
}

std::span<const EcsEndpoint::Operation> EcsEndpoint::operation_rows() {
    return operations_table.rows();
}

// Replaces an earlier check and returns the endpoint for chaining. Requests read the member
// without a lock, so call this before the endpoint is shared between threads.
EcsEndpoint& EcsEndpoint::with_role_access(RoleAccess access) {
    role_access_.emplace(std::move(access));
    return *this;
}

// Starts from the targets mapped for the request and, for a launching operation, adds one for
// passing each role of the named definition. Nullopt means the request has no mapping; a request
// that is mapped but cannot be read further keeps the targets found so far.
models::endpoint::PermissionTargets EcsEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto mapping = routes::actions::ActionMap(service_->account()).targets(request);
    if (mapping.kind != routes::actions::Mapping::Kind::Mapped) return std::nullopt;
    auto out = mapping.targets;
    std::string operation;
    json body;
    // A bad target or body is not reported from here: respond reads both again and gives the
    // refusal, in its own order. Operations that launch nothing return before their body is
    // parsed.
    try {
        operation = action(request);
        if (!launching(operation)) return out;
        body = decode::body(request.body.view());
    } catch (const AwsError&) {
        return out;
    }
    // UpdateService may leave the definition out, and then no role is added here.
    const auto reference = decode::text(body, "taskDefinition");
    if (!reference) return out;
    // What the definition is now; the operation resolves it again when it runs.
    const auto roles =
        service_->state().read(request.region, [&](const services::ecs::state::RegionState& state) {
            // The names are copied out, so nothing points into the region's state once the read
            // has ended.
            std::vector<std::string> found;
            try {
                const auto definition = services::ecs::catalog::resolve(state, *reference);
                if (definition.definition) {
                    if (const auto& role = definition.definition->task_role_arn) {
                        found.push_back(*role);
                    }
                    if (const auto& role = definition.definition->execution_role_arn) {
                        found.push_back(*role);
                    }
                }
            } catch (const AwsError&) {
                // The operation itself refuses a definition that does not resolve.
            }
            return found;
        });
    // A definition with both roles adds two targets, even when the two name the same role.
    for (const auto& role : roles) {
        out.push_back(models::iam::acting::pass_role("ecs", operation, role));
    }
    return out;
}

// Faults are judged in a fixed order: the target, the length of the body, its JSON, and then
// whether the operation exists. An unknown operation with a malformed body is therefore answered
// with the JSON fault. What the handler throws reaches the same error reply.
AwsResponse EcsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "ECS request",
        [&] {
            // Both are read before either is judged: a bad target wins over a bad body.
            std::optional<std::string> operation;
            std::optional<AwsError> target_error;
            try {
                operation = action(request);
            } catch (const AwsError& error) {
                target_error = error;
            }
            // Null either because the target was bad or because no row has the name. The two are
            // told apart below, where the target's own error is thrown first.
            const auto* row = operation ? operations_table.find(*operation) : nullptr;
            // A body too long for its operation is never parsed.
            const auto length = request.body.size();
            // A body of exactly the longest length is still parsed; one byte more is refused. Rows
            // with a bound of zero are left out, or their bodies would all be too long.
            const bool too_long =
                row != nullptr && row->terms.longest_body != 0 && length > row->terms.longest_body;
            std::optional<json> body;
            std::optional<AwsError> body_error;
            try {
                if (!too_long) body = decode::body(request.body.view());
            } catch (const AwsError& error) {
                body_error = error;
            }
            // Past these three checks both `operation` and `body` hold a value, which the
            // dereferences below depend on.
            if (target_error) throw *target_error;
            if (too_long) throw row->terms.oversized(length);
            if (body_error) throw *body_error;
            if (row == nullptr)
                throw AwsError::unsupported_operation(operations::service, *operation);
            // Declared before the Call, which refers to both `admit` and `caller`; temporaries in
            // their place would leave it with dangling references.
            const auto admit = row->terms.launches ? admission(request) : Admission{};
            const auto caller = models::caller::Caller::request(request);
            const Call call{*service_, request.region, *body, caller, admit};
            return reply_.success(request.request_id, row->handler(call));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

// Gives the service a function to call with the revision it has resolved. A family such as "web"
// can gain a new revision after the permission targets were worked out, so the roles are read
// again from the definition handed in. Without an installed check the result is empty.
Admission EcsEndpoint::admission(const AwsRequest& request) const {
    if (!role_access_) return {};
    // The roles of the revision that is used, whatever the permission targets saw.
    return [this, &request](const models::ecs::TaskDefinition& definition) {
        // The function holds the endpoint and the request by reference, so it may only be called
        // while respond is still answering that request.
        std::vector<std::string> roles;
        if (definition.definition) {
            if (const auto& role = definition.definition->task_role_arn) roles.push_back(*role);
            if (const auto& role = definition.definition->execution_role_arn) {
                roles.push_back(*role);
            }
        }
        // Called with an empty list too, when the revision names no role.
        role_access_->check(request, *this, roles);
    };
}

}  // namespace quoravin::routes::ecs
