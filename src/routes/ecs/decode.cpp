/*
 * Turns the JSON body of an ECS request into the model structures the service takes. The body is
 * parsed first, then one of the larger functions builds its structure from the small readers,
 * which share a single set of rules about absent and mistyped members. Most mistyped input is
 * dropped or replaced by a default; the cases that are refused throw an AwsError with status 400.
 * Since decoding stops at the first throw, the order of the reads decides which error a caller
 * with several mistakes sees. No state is changed between calls.
 */
#include "routes/ecs/decode.hpp"

#include <limits>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/json/compact.hpp"
#include "models/json/members.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"

namespace quoravin::routes::ecs::decode {

namespace {

using nlohmann::json;

using models::aws::json_members::Members;
using models::aws::json_members::Rules;
using models::json::integer_of;

AwsError invalid(std::string message) {
    return AwsError("InvalidParameterException", std::move(message), 400);
}

// Given to the rules below as their handler, so required members read through them share this
// wording, such as "family is required."
AwsError missing(std::string_view member) { return invalid(std::string(member) + " is required."); }

// ECS's rules: a member of the wrong type (a null one too) counts as absent, a list element of
// the wrong type is dropped, and a missing required member is "{member} is required.".
constexpr Rules rules{
    .wrong_type = Rules::WrongType::absent, .null_is_absent = false, .missing = missing};

// The member as it stands, of any type (null included); null when absent or `value` is no
// object.
const json* member_of(const json& value, std::string_view member) {
    return Members(value, rules).find(member);
}

// 0 to 65535, written without fraction, exponent or sign.
std::optional<std::uint16_t> port_of(const json* value) {
    // A number held as a signed integer fails this check even when it is positive, so a value
    // built in C++ from a plain int 80 is not a port.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    const auto number = value->get<std::uint64_t>();
    // Compared while still 64 bits wide, because narrowing first would turn 65536 into 0.
    if (number > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

// Returns a reference, possibly to `absent`. Callers pass a temporary there, so the result must be
// copied or used within the same statement and not be bound to a name. A member that is present
// but null is returned as null, not replaced by `absent`.
const json& stored(const json& value, std::string_view member, const json& absent) {
    const auto* found = member_of(value, member);
    return found == nullptr ? absent : *found;
}

// The list `member` of {`name`, "value"} objects as pairs, an element without a name text
// dropped and a missing value empty.
template <class Pair>
std::vector<Pair> named_values(const json& value, std::string_view member, std::string_view name) {
    std::vector<Pair> out;
    const auto* found = Members(value, rules).list(member);
    if (found == nullptr) return out;
    // Order and repeated names are kept. For tags, [{"key":"a"},{"value":"b"}] gives one pair, "a"
    // with an empty value.
    for (const auto& element : *found) {
        auto first = Members(element, rules).text(name);
        if (!first) continue;
        out.push_back({std::move(*first), Members(element, rules).text("value").value_or("")});
    }
    return out;
}

// The overrides' compact text in characters, its JSON punctuation included, as ECS counts them;
// past `max_override_characters`, refused before anything keeps them. A character takes one to
// four bytes, so only a text of at most four times the bound is written out to be counted.
void check_overrides(const json& overrides) {
    const auto bytes = models::json::compact_length(overrides);
    // Characters can't outnumber bytes, so a text this short needs no counting. If the bound were
    // 10, then 10 bytes pass, 41 are refused uncounted, and 11 to 40 are written out and counted.
    if (bytes <= max_override_characters) return;
    if (bytes > 4 * max_override_characters ||
        models::utf8::length(models::json::compact_text(overrides)) > max_override_characters) {
        throw invalid("Container Overrides length must be at most " +
                      std::to_string(max_override_characters));
    }
}

}  // namespace

json body(std::string_view bytes) {
    // No body reads as an object without members, so the caller hears which member is required and
    // not that the JSON is malformed.
    if (bytes.empty()) return json::object();
    try {
        // Accepts any JSON value, not only an object; a list, for example, simply has no members
        // for the readers to find.
        return models::json::parse(bytes);
    } catch (const models::json::SyntaxError& error) {
        throw AwsError("SerializationException", "Malformed JSON: " + error.text(), 400);
    }
}

// The pointer leads into `value` and is valid only as long as that value is neither changed nor
// destroyed.
const json* member(const json& value, std::string_view member) { return member_of(value, member); }

std::optional<std::string> text(const json& value, std::string_view member) {
    return Members(value, rules).text(member);
}

std::string required(const json& value, std::string_view member) {
    return Members(value, rules).required_text(member);
}

// The result can't tell a missing list from an empty one; where that matters, as for a command
// override, the caller must check for the list first.
std::vector<std::string> strings(const json& value, std::string_view member) {
    return Members(value, rules).strings(member);
}

// A missing member and one that integer_of can't convert look alike to callers, who choose between
// a default, as for "count", and a refusal, as for a new service's "desiredCount".
std::optional<std::int64_t> integer(const json& value, std::string_view member) {
    const auto* found = member_of(value, member);
    return found == nullptr ? std::nullopt : integer_of(*found);
}

std::optional<bool> boolean(const json& value, std::string_view member) {
    return Members(value, rules).boolean(member);
}

std::vector<models::ecs::Tag> tags(const json& value) {
    return named_values<models::ecs::Tag>(value, "tags", "key");
}

std::vector<models::ecs::EnvVar> environment(const json& value) {
    return named_values<models::ecs::EnvVar>(value, "environment", "name");
}

models::ecs::NewService new_service(const json& value) {
    models::ecs::NewService out;
    // Checked before the other members, so a bad load balancer is reported ahead of a missing
    // serviceName. Anything but a list is refused here, null included, instead of counting as
    // absent.
    if (const auto* balancers = member_of(value, "loadBalancers")) {
        if (!balancers->is_array()) throw invalid("loadBalancers must be an array");
        for (const auto& element : *balancers) {
            models::ecs::LoadBalancerMapping mapping;
            const auto port = port_of(member_of(element, "containerPort"));
            // Port 0 passes port_of but can't be a balancer's target, so it is refused together
            // with missing, fractional and too large values.
            if (!port || *port == 0) throw invalid("Invalid containerPort");
            mapping.container_port = *port;
            mapping.target_group_arn = required(element, "targetGroupArn");
            mapping.container_name = required(element, "containerName");
            out.load_balancers.push_back(std::move(mapping));
        }
    }
    out.cluster = text(value, "cluster").value_or("default");
    out.service_name = required(value, "serviceName");
    out.task_definition = required(value, "taskDefinition");
    const auto count = integer(value, "desiredCount");
    if (!count) throw invalid("desiredCount is required.");
    out.desired_count = *count;
    out.launch_type = text(value, "launchType");
    // An absent configuration is stored as JSON null, the same as one submitted as null.
    out.network_configuration = stored(value, "networkConfiguration", json());
    out.tags = tags(value);
    return out;
}

// Apart from the cluster, members that weren't given stay unset instead of getting a default, so
// the receiver can tell "leave as it is" from a new value. A taskDefinition of the wrong type also
// counts as not given.
models::ecs::ServiceUpdate service_update(const json& value) {
    models::ecs::ServiceUpdate out;
    out.cluster = text(value, "cluster").value_or("default");
    out.service = required(value, "service");
    out.desired_count = integer(value, "desiredCount");
    out.task_definition = text(value, "taskDefinition");
    return out;
}

models::ecs::TaskRequest task_request(const json& value) {
    models::ecs::TaskRequest out;
    // Must come before the copy on the next line, so that overrides over the limit are refused
    // without being duplicated.
    check_overrides(stored(value, "overrides", json::object()));
    out.overrides = stored(value, "overrides", json::object());
    out.cluster = text(value, "cluster").value_or("default");
    out.task_definition = required(value, "taskDefinition");
    out.count = integer(value, "count").value_or(1);
    // Reads from the copy in `out`, and the pointer leads into it, so out.overrides must not be
    // assigned again while the loop runs.
    if (const auto* overrides = Members(out.overrides, rules).list("containerOverrides")) {
        for (const auto& element : *overrides) {
            auto name = text(element, "name");
            // An override without a name has no container to apply to and is skipped; it still
            // remains in the raw overrides kept above.
            if (!name) continue;
            models::ecs::ContainerOverride container;
            container.name = std::move(*name);
            // Absent unless a list: an empty list replaces the command with none.
            if (Members(element, rules).list("command") != nullptr) {
                container.command = strings(element, "command");
            }
            container.environment = environment(element);
            out.container_overrides.push_back(std::move(container));
        }
    }
    out.launch_type = text(value, "launchType");
    out.network_configuration = stored(value, "networkConfiguration", json());
    out.started_by = text(value, "startedBy");
    out.group = text(value, "group");
    out.tags = tags(value);
    return out;
}

models::ecs::TaskFilter task_filter(const json& value) {
    models::ecs::TaskFilter out;
    out.cluster = text(value, "cluster").value_or("default");
    out.family = text(value, "family");
    // Without a status the filter asks for running tasks, so stopped ones must be requested
    // explicitly.
    out.desired_status =
        text(value, "desiredStatus").value_or(std::string(models::ecs::status::running));
    out.started_by = text(value, "startedBy");
    out.service_name = text(value, "serviceName");
    return out;
}

models::ecs::NewTaskDefinition task_definition(const json& value) {
    models::ecs::NewTaskDefinition out;
    // A static list gives the reference below something lasting to refer to, and lets both
    // branches yield a reference without copying the definitions.
    static const json no_elements = json::array();
    const auto* containers = Members(value, rules).list("containerDefinitions");
    const auto& elements = containers != nullptr ? *containers : no_elements;
    // The two lists differ: "volumes" of the wrong type is refused, while "containerDefinitions"
    // of the wrong type counts as none. The volumes are kept as raw JSON, element by element.
    if (const auto* volumes = member_of(value, "volumes")) {
        if (!volumes->is_array()) throw invalid("volumes must be an array");
        out.volumes.assign(volumes->begin(), volumes->end());
    }
    out.family = required(value, "family");
    for (const auto& element : elements) {
        out.container_definitions.push_back(container_definition(element));
    }
    out.task_role_arn = text(value, "taskRoleArn");
    out.execution_role_arn = text(value, "executionRoleArn");
    out.network_mode = text(value, "networkMode");
    out.requires_compatibilities = strings(value, "requiresCompatibilities");
    out.cpu = text(value, "cpu");
    out.memory = text(value, "memory");
    out.tags = tags(value);
    return out;
}

models::ecs::ContainerDefinition container_definition(const json& element) {
    models::ecs::ContainerDefinition out;
    // Keeps the members as they were sent, including those that the reads below ignore or default.
    // With "essential": "no", for example, the submitted text stays "no" while the decoded flag is
    // true.
    if (element.is_object()) {
        for (auto member = element.begin(); member != element.end(); ++member) {
            out.submitted.emplace(member.key(), *member);
        }
    }
    // A missing name or image becomes an empty text and isn't refused at this point.
    out.name = text(element, "name").value_or("");
    out.image = text(element, "image").value_or("");
    out.cpu = integer(element, "cpu");
    out.memory = integer(element, "memory");
    out.memory_reservation = integer(element, "memoryReservation");
    out.essential = boolean(element, "essential").value_or(true);
    if (const auto* mappings = Members(element, rules).list("portMappings")) {
        for (const auto& mapping : *mappings) {
            const auto port = port_of(member_of(mapping, "containerPort"));
            // A mapping without a usable container port is dropped and the rest are kept. Port 0
            // is accepted here, unlike in a service's load balancers.
            if (!port) continue;
            models::ecs::PortMapping kept;
            kept.container_port = *port;
            // A host port out of range, such as 70000, is left unset, and the mapping itself
            // stays.
            kept.host_port = port_of(member_of(mapping, "hostPort"));
            kept.protocol = text(mapping, "protocol").value_or("tcp");
            out.port_mappings.push_back(std::move(kept));
        }
    }
    out.environment = environment(element);
    out.command = strings(element, "command");
    out.entry_point = strings(element, "entryPoint");
    // Credentials are optional, but once given as an object they must name their parameter, or the
    // whole task definition is refused.
    if (const auto* credentials = Members(element, rules).structure("repositoryCredentials")) {
        out.credentials_parameter = required(*credentials, "credentialsParameter");
    }
    return out;
}

}  // namespace quoravin::routes::ecs::decode
