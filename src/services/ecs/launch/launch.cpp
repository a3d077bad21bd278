/*
 * Turns a registered definition and a run request into plain values: plan builds the task record
 * with one pending container per definition, and spec builds what the engine needs to run one of
 * them. The runtime name ties the two together, being stored in the record and passed to spec by
 * the caller. Limits given as text on the task are kept as text in the record and become numbers
 * only in spec, through parse. port_plans stands apart and depends on the definition alone. No
 * function keeps state between calls.
 */
#include "services/ecs/launch/launch.hpp"
#include "models/json/members.hpp"

#include <charconv>
#include <map>

namespace quoravin::services::ecs::launch {
namespace {

// The fourth ":"-separated field of an ARN (its region), or none when it has fewer.
std::optional<std::string> arn_region(std::string_view arn) {
    // Drops three fields with their colons: "arn:aws:ecs:eu-west-1:000000000000:task/x" becomes
    // "eu-west-1:000000000000:task/x".
    for (int field = 0; field < 3; ++field) {
        auto colon = arn.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        arn.remove_prefix(colon + 1);
    }
    // With no further colon, find gives npos and substr takes the whole rest, so an ARN of exactly
    // four fields works. An empty region comes back as an empty text, not as none.
    return std::string(arn.substr(0, arn.find(':')));
}

// The text of a string member of the definition as sent, or none.
const std::string* text_member_of(const std::map<std::string, nlohmann::json>& submitted,
                                  const char* name) {
    auto found = submitted.find(name);
    if (found == submitted.end() || !found->second.is_string()) return nullptr;
    // Points into the map, so it is valid only while that entry stays in place.
    return &found->second.get_ref<const std::string&>();
}

void add_log_labels(ContainerSpec& spec, const Task& task, const ContainerDefinition& container) {
    const auto* driver = container.log_driver();
    if (driver == nullptr || *driver != models::ecs::awslogs_driver) return;
    const auto configuration = container.submitted.find("logConfiguration");
    // json::value throws on anything but an object, so another kind of configuration is treated as
    // having no options.
    const auto& options = configuration->second.is_object()
                              ? configuration->second.value("options", nlohmann::json())
                              : nlohmann::json();
    const auto* group = models::json::text_member(options, "awslogs-group");
    // The group decides for all three labels: a prefix or region without it adds nothing.
    if (group == nullptr) return;
    const auto* prefix = models::json::text_member(options, "awslogs-stream-prefix");
    const auto* region = models::json::text_member(options, "awslogs-region");
    spec.labels.emplace_back("quoravin.logs.group", *group);
    // The stream is prefix, container name and task id, "ecs/app/0123abcd" when no prefix is
    // given.
    spec.labels.emplace_back("quoravin.logs.stream", (prefix ? *prefix : std::string("ecs")) +
                                                         "/" + container.name + "/" +
                                                         task.task_id);
    // The region falls back from the option to the task ARN's own region, and to "us-east-1" only
    // when the ARN has fewer than four fields.
    spec.labels.emplace_back("quoravin.logs.region",
                             region ? *region
                                    : arn_region(task.task_arn).value_or("us-east-1"));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Depends on its two arguments alone, so the same task and container give the same name every
// time.
std::string runtime_name(std::string_view task_id, std::string_view container_name) {
    return "quoravin-ecs-" + std::string(task_id) + "-" + std::string(container_name);
}

Task plan(TaskIdentity identity, const TaskDefinition& definition, const TaskRequest& request,
          models::date_time::Instant created_at) {
    // The definition must hold a body: the pointer is followed without a check.
    const auto& body = *definition.definition;
    // last_status and desired_status are not set below, so a new record has whatever Task itself
    // starts with.
    Task task;
    task.task_arn = std::move(identity.task_arn);
    task.task_id = std::move(identity.task_id);
    task.cluster_arn = std::move(identity.cluster_arn);
    task.task_definition_arn = definition.task_definition_arn;
    task.family = body.family;
    for (std::size_t i = 0; i < body.container_definitions.size(); ++i) {
        // With fewer ARNs than containers the remaining containers get an empty one.
        std::string arn = i < identity.container_arns.size() ? identity.container_arns[i] : "";
        // Reads the id from the task, because identity.task_id has been moved from by now.
        task.containers.push_back(
            pending_container(task.task_id, body.container_definitions[i], std::move(arn)));
    }
    // Only a missing group gets the default, such as "family:web"; an empty text in the request is
    // kept.
    task.group = request.group ? *request.group : "family:" + body.family;
    task.tags = request.tags;
    task.launch_type = request.launch_type;
    task.started_by = request.started_by;
    task.cpu = body.cpu;
    task.memory = body.memory;
    task.overrides = request.overrides;
    task.network_configuration = request.network_configuration;
    task.created_at = created_at;
    return task;
}

TaskContainer pending_container(std::string_view task_id, const ContainerDefinition& container,
                                std::string container_arn) {
    TaskContainer planned;
    planned.name = container.name;
    planned.container_arn = std::move(container_arn);
    planned.image = container.image;
    planned.essential = container.essential;
    planned.runtime_name = runtime_name(task_id, container.name);
    planned.last_status = std::string(models::ecs::status::pending);
    return planned;
}

// A null override_ means that the request changes nothing for this container.
ContainerSpec spec(const Task& task, const TaskDefinition& definition,
                   const ContainerDefinition& container, const ContainerOverride* override_,
                   const std::string& runtime_name) {
    const auto& body = *definition.definition;
    auto spec = ContainerSpec::make(runtime_name, container.image);
    // An image the engine lacks is pulled as `docker run` pulls it (an ECR image of the account
    // still goes through the registry's login).
    spec.pull_missing = true;
    spec.labels.emplace_back("quoravin.ecs.task-arn", task.task_arn);
    spec.labels.emplace_back("quoravin.ecs.container", container.name);
    add_log_labels(spec, task, container);

    // Entries that the override names are left out here and appended after the loop, so each
    // replaced name appears once and in the override's place: A=1, B=2 with B=3, C=4 gives A=1,
    // B=3, C=4.
    for (const auto& entry : container.environment) {
        bool overridden = false;
        if (override_ != nullptr)
            for (const auto& replacement : override_->environment)
                overridden = overridden || replacement.name == entry.name;
        if (!overridden) spec.env.emplace_back(entry.name, entry.value);
    }
    if (override_ != nullptr)
        for (const auto& entry : override_->environment) spec.env.emplace_back(entry.name, entry.value);

    // The definition's user runs the container as the engine's --user does ("uid", "uid:gid",
    // names too); the EFS step later makes it numeric for containers with mount points.
    if (const auto* user = text_member_of(container.submitted, "user"); user && !user->empty())
        spec.user = *user;

    // The entry point comes from the definition alone; the override is consulted only for
    // environment and command.
    spec.entrypoint = container.entry_point;
    // An override command that is present but empty still replaces the definition's, leaving the
    // container with no command.
    spec.command = override_ != nullptr && override_->command ? *override_->command
                                                             : container.command;

    // Any container value wins, even 0, which goes on into the spec unchanged. The task's text
    // counts only when the container has none, and a text that parse rejects leaves the limit
    // unset.
    if (container.memory) {
        spec.memory_mb = *container.memory;
    } else if (auto memory = parse(body.memory)) {
        spec.memory_mb = *memory;
    }
    std::optional<std::int64_t> units;
    // Unlike memory, a cpu of 0 counts as not given and falls back to the task's.
    if (container.cpu && *container.cpu > 0) {
        units = container.cpu;
    } else {
        units = parse(body.cpu);
    }
    // 1024 units are one CPU, so 256 become 0.25.
    if (units) spec.cpus = static_cast<float>(static_cast<double>(*units) / 1024.0);
    return spec;
}

std::vector<PortPlan> port_plans(const NewTaskDefinition& definition,
                                 const ContainerDefinition& container) {
    const bool awsvpc = definition.network_mode && *definition.network_mode == "awsvpc";
    std::vector<PortPlan> plans;
    for (const auto& mapping : container.port_mappings) {
        if (mapping.protocol != "tcp") continue;
        PortPlan plan{mapping.container_port, std::nullopt};
        // A host port of 0 becomes none here, so a returned plan never asks for port 0.
        if (!awsvpc && mapping.host_port && *mapping.host_port != 0) plan.host_port = mapping.host_port;
        plans.push_back(plan);
    }
    return plans;
}

std::optional<std::int64_t> parse(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
    bool negative = false;
    // Takes one sign at most.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // from_chars accepts a minus of its own, so without this digit check "+-1" would get past the
    // sign handling.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // A number too large for 64 bits sets ec, and trailing characters leave ptr short of the end:
    // "1 vCPU" stops after the 1 and is rejected whole.
    if (result.ec != std::errc() || result.ptr != rest.data() + rest.size()) return std::nullopt;
    // A negative number is never above 0, whatever its size.
    if (negative || value <= 0) return std::nullopt;
    return value;
}

}  // namespace quoravin::services::ecs::launch
