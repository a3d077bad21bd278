#include "routes/ecs/ecs_endpoint.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "routes/ecs/decode.hpp"
#include "routes/ecs/descriptor.hpp"
#include "routes/ecs/encode.hpp"
#include "routes/ecs/operations.hpp"
#include "services/ecs/catalog/catalog.hpp"
#include "services/ecs/service/ecs.hpp"
#include "services/iam/actions/action_map.hpp"

namespace quoravin::routes::ecs {

namespace {

using models::region::Region;
using nlohmann::json;

// The operations of services.
constexpr std::array<std::string_view, 5> service_operations{
    "CreateService", "UpdateService", "DeleteService", "DescribeServices", "ListServices"};

// The operations whose definition hands its roles to the tasks they launch.
constexpr std::array<std::string_view, 3> launching_operations{"RunTask", "CreateService",
                                                               "UpdateService"};

template <class Names>
bool listed(const Names& names, std::string_view operation) {
    return std::find(names.begin(), names.end(), operation) != names.end();
}

json texts(const std::vector<std::string>& values) {
    auto out = json::array();
    for (const auto& value : values) out.push_back(value);
    return out;
}

json failures(const std::vector<models::ecs::Failure>& entries) {
    auto out = json::array();
    for (const auto& entry : entries) out.push_back(encode::failure(entry));
    return out;
}

json definition_reply(const models::ecs::TaskDefinition& definition, bool with_tags) {
    json tags = json::array();
    if (with_tags && definition.definition) tags = encode::tags(definition.definition->tags);
    return json{{"taskDefinition", encode::task_definition(definition)}, {"tags", std::move(tags)}};
}

}  // namespace

json tasks_reply(const std::vector<models::ecs::Task>& tasks,
                 const std::vector<models::ecs::Failure>& entries) {
    auto out = json::array();
    for (const auto& task : tasks) out.push_back(encode::task(task));
    return json{{"tasks", std::move(out)}, {"failures", failures(entries)}};
}

std::string action(const AwsRequest& request) {
    const auto target = request.header("x-amz-target").value_or("");
    if (target.size() < target_prefix.size() || !target.starts_with(target_prefix)) {
        throw AwsError("UnknownOperationException", "Unknown X-Amz-Target '" + target + "'", 400);
    }
    return target.substr(target_prefix.size());
}

EcsEndpoint::EcsEndpoint(std::shared_ptr<services::ecs::service::Ecs> service)
    : service_(std::move(service)) {}

EcsEndpoint& EcsEndpoint::with_role_access(RoleAccess access) {
    role_access_.emplace(std::move(access));
    return *this;
}

models::request::Protocol EcsEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

std::optional<std::vector<models::endpoint::PermissionTarget>> EcsEndpoint::permission_targets(
    const AwsRequest& request) const {
    const auto mapping = services::iam::actions::ActionMap(service_->account()).targets(request);
    if (mapping.kind != services::iam::actions::Mapping::Kind::Mapped) return std::nullopt;
    auto out = mapping.targets;
    std::string operation;
    json body;
    try {
        operation = action(request);
        if (!listed(launching_operations, operation)) return out;
        body = decode::body(request.body.view());
    } catch (const AwsError&) {
        return out;
    }
    const auto reference = decode::text(body, "taskDefinition");
    if (!reference) return out;
    // What the definition is now; the operation resolves it again when it runs.
    const auto roles =
        service_->state().read(request.region, [&](const services::ecs::state::RegionState& state) {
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
    for (const auto& role : roles) out.push_back(services::iam::actions::pass_role(role));
    return out;
}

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
            std::optional<json> body;
            std::optional<AwsError> body_error;
            try {
                body = decode::body(request.body.view());
            } catch (const AwsError& error) {
                body_error = error;
            }
            if (target_error) throw *target_error;
            if (body_error) throw *body_error;
            return reply_.success(request.request_id, route(*operation, request, *body));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

json EcsEndpoint::route(const std::string& action, const AwsRequest& request,
                        const json& body) const {
    const Region& region = request.region;
    if (action == "CreateCluster") return create_cluster(region, body);
    if (action == "DescribeClusters") return describe_clusters(region, body);
    if (action == "DeleteCluster") {
        const auto reference = decode::required(body, "cluster");
        return json{{"cluster", encode::cluster(service_->delete_cluster(region, reference))}};
    }
    if (action == "ListClusters") {
        return json{{"clusterArns", texts(service_->list_clusters(region))}};
    }
    if (action == "ListTasks") {
        return json{{"taskArns", texts(service_->list_tasks(region, decode::task_filter(body)))}};
    }
    if (action == "DescribeTasks") return describe_tasks(region, body);
    if (listed(service_operations, action)) return route_services(action, request, body);
    return route_definitions(action, request, body);
}

json EcsEndpoint::route_definitions(const std::string& action, const AwsRequest& request,
                                    const json& body) const {
    const Region& region = request.region;
    if (action == "RunTask") return run_task(request, body);
    if (action == "StopTask") {
        const auto cluster = decode::text(body, "cluster").value_or("default");
        const auto task = decode::required(body, "task");
        const auto reason = decode::text(body, "reason");
        return json{{"task", encode::task(service_->stop_task(region, cluster, task, reason))}};
    }
    if (action == "RegisterTaskDefinition") {
        return definition_reply(
            service_->register_task_definition(region, decode::task_definition(body)), true);
    }
    if (action == "DescribeTaskDefinition") {
        const auto reference = decode::required(body, "taskDefinition");
        const auto include = decode::strings(body, "include");
        const bool with_tags = std::find(include.begin(), include.end(), "TAGS") != include.end();
        return definition_reply(service_->describe_task_definition(region, reference), with_tags);
    }
    if (action == "DeregisterTaskDefinition") {
        const auto reference = decode::required(body, "taskDefinition");
        if (reference.find(':') == std::string::npos) {
            throw AwsError("InvalidParameterException",
                           "TaskDefinition must be a family:revision or a full ARN.", 400);
        }
        return json{{"taskDefinition", encode::task_definition(service_->deregister_task_definition(
                                           region, reference))}};
    }
    if (action == "ListTaskDefinitions") {
        const auto status = decode::text(body, "status").value_or("ACTIVE");
        const bool descending = decode::text(body, "sort") == "DESC";
        const auto prefix = decode::text(body, "familyPrefix");
        return json{{"taskDefinitionArns",
                     texts(service_->list_task_definitions(region, status, descending, prefix))}};
    }
    if (action == "ListTaskDefinitionFamilies") {
        const auto status = decode::text(body, "status").value_or("ACTIVE");
        const auto prefix = decode::text(body, "familyPrefix");
        return json{
            {"families", texts(service_->list_task_definition_families(region, status, prefix))}};
    }
    throw AwsError::unsupported_operation(operations::service, action);
}

json EcsEndpoint::create_cluster(const Region& region, const json& body) const {
    auto name = decode::text(body, "clusterName");
    auto tags = decode::tags(body);
    return json{
        {"cluster", encode::cluster(service_->create_cluster(region, name, std::move(tags)))}};
}

services::ecs::service::Ecs::Admission EcsEndpoint::admission(const AwsRequest& request) const {
    if (!role_access_) return {};
    // The roles of the revision that is used, whatever the permission targets saw.
    return [this, &request](const models::ecs::TaskDefinition& definition) {
        std::vector<std::string> roles;
        if (definition.definition) {
            if (const auto& role = definition.definition->task_role_arn) roles.push_back(*role);
            if (const auto& role = definition.definition->execution_role_arn) {
                roles.push_back(*role);
            }
        }
        role_access_->check(request, *this, roles);
    };
}

json EcsEndpoint::run_task(const AwsRequest& request, const json& body) const {
    auto launch = decode::task_request(body);
    const auto launched = service_->run_task(request.region, std::move(launch), admission(request));
    return tasks_reply(launched.tasks, launched.failures);
}

json EcsEndpoint::route_services(const std::string& action, const AwsRequest& request,
                                 const json& body) const {
    const Region& region = request.region;
    if (action == "CreateService") {
        return json{{"service", encode::service(service_->create_service(
                                    region, decode::new_service(body), admission(request)))}};
    }
    if (action == "UpdateService") {
        return json{{"service", encode::service(service_->update_service(
                                    region, decode::service_update(body), admission(request)))}};
    }
    if (action == "DeleteService") return delete_service(region, body);
    const auto cluster = decode::text(body, "cluster").value_or("default");
    if (action == "DescribeServices") {
        const auto description =
            service_->describe_services(region, cluster, decode::strings(body, "services"));
        auto services = json::array();
        for (const auto& view : description.services) services.push_back(encode::service(view));
        return json{{"services", std::move(services)},
                    {"failures", failures(description.failures)}};
    }
    return json{{"serviceArns", texts(service_->list_services(region, cluster))}};
}

json EcsEndpoint::delete_service(const Region& region, const json& body) const {
    // Only a JSON true forces.
    const auto force = body.is_object() ? body.find("force") : body.end();
    const bool forced = force != body.end() && force->is_boolean() && force->get<bool>();
    const auto cluster = decode::text(body, "cluster").value_or("default");
    const auto reference = decode::required(body, "service");
    return json{
        {"service", encode::service(service_->delete_service(region, cluster, reference, forced))}};
}

json EcsEndpoint::describe_tasks(const Region& region, const json& body) const {
    const auto cluster = decode::text(body, "cluster").value_or("default");
    const auto references = decode::strings(body, "tasks");
    const auto described = service_->describe_tasks(region, cluster, references);
    return tasks_reply(described.tasks, described.failures);
}

json EcsEndpoint::describe_clusters(const Region& region, const json& body) const {
    const auto description = service_->describe_clusters(region, decode::strings(body, "clusters"));
    auto clusters = json::array();
    for (const auto& view : description.clusters) clusters.push_back(encode::cluster(view));
    return json{{"clusters", std::move(clusters)}, {"failures", failures(description.failures)}};
}

}  // namespace quoravin::routes::ecs
