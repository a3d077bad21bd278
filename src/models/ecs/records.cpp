/*
 * Compares ECS records and cuts identifiers out of longer texts. Equality runs downward: a task
 * definition compares its body, the body its containers, and a container its submitted JSON. JSON
 * values go through `same_json`, because the library's own == takes 1 and 1.0 as equal. The
 * operators here list their members by hand, so a new field is ignored in comparisons until it is
 * added to them.
 */
#include "models/ecs/records.hpp"

#include <algorithm>
#include <cmath>

#include "models/json/members.hpp"

namespace quoravin::models::ecs {

const std::string* ContainerDefinition::log_driver() const {
    const auto configuration = submitted.find("logConfiguration");
    if (configuration == submitted.end()) return nullptr;
    return models::json::text_member(configuration->second, "logDriver");
}

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    // Unsigned, signed and floating numbers are distinct types, so this line already separates a
    // parsed 1 (unsigned) from `nlohmann::json(1)` (signed).
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case nlohmann::json::value_t::array:
            // The form with both end iterators also compares lengths, so [1] does not equal [1,2].
            return std::equal(
                a.begin(), a.end(), b.begin(), b.end(),
                [](const nlohmann::json& x, const nlohmann::json& y) { return same_json(x, y); });
        case nlohmann::json::value_t::object: {
            // With equal sizes, finding each name of `a` in `b` proves the name sets equal.
            // Without this line {"a":1} would match {"a":1,"b":2}.
            if (a.size() != b.size()) return false;
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto other = b.find(it.key());
                if (other == b.end() || !same_json(it.value(), *other)) return false;
            }
            return true;
        }
        case nlohmann::json::value_t::number_float: {
            // By representation: -0.0 and 0.0 differ, as their texts do.
            const double x = a.get<double>();
            const double y = b.get<double>();
            // == alone holds 0.0 and -0.0 equal; the sign bit tells them apart. A NaN equals
            // nothing, not even itself.
            return x == y && std::signbit(x) == std::signbit(y);
        }
        // Null, booleans, strings and integers end here; their types already agree, so == converts
        // nothing.
        default:
            return a == b;
    }
}

namespace {

// The vector's own == would use the library's comparison and let 1 match 1.0.
bool same_json_list(const std::vector<nlohmann::json>& a, const std::vector<nlohmann::json>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const nlohmann::json& x, const nlohmann::json& y) { return same_json(x, y); });
}

}  // namespace

// Drops hyphens and checks nothing else; a usual UUID of 36 characters becomes 32.
std::string compact_uuid(std::string_view uuid) {
    std::string out;
    out.reserve(uuid.size());
    for (char c : uuid) {
        if (c != '-') out.push_back(c);
    }
    return out;
}

// The result is a view into `text` and must not outlive its characters. A text ending in "/" gives
// an empty view.
std::string_view last_segment(std::string_view text) {
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool ContainerDefinition::operator==(const ContainerDefinition& other) const {
    // Equal sizes let the loop below advance both iterators while testing only one for its end.
    if (submitted.size() != other.submitted.size()) return false;
    // Both maps are sorted by name, so equal maps meet the same name at each step.
    for (auto a = submitted.begin(), b = other.submitted.begin(); a != submitted.end(); ++a, ++b) {
        if (a->first != b->first || !same_json(a->second, b->second)) return false;
    }
    return name == other.name && image == other.image && cpu == other.cpu &&
           memory == other.memory && memory_reservation == other.memory_reservation &&
           essential == other.essential && port_mappings == other.port_mappings &&
           environment == other.environment && command == other.command &&
           entry_point == other.entry_point && credentials_parameter == other.credentials_parameter;
}

bool NewTaskDefinition::operator==(const NewTaskDefinition& other) const {
    return same_json_list(volumes, other.volumes) && family == other.family &&
           container_definitions == other.container_definitions &&
           task_role_arn == other.task_role_arn && execution_role_arn == other.execution_role_arn &&
           network_mode == other.network_mode &&
           requires_compatibilities == other.requires_compatibilities && cpu == other.cpu &&
           memory == other.memory && tags == other.tags;
}

bool TaskDefinition::operator==(const TaskDefinition& other) const {
    // A shared pointer, or two null ones, settles it without reading the bodies. If just one is
    // null the result is false, and the null is never dereferenced.
    const bool same_body = definition == other.definition ||
                           (definition && other.definition && *definition == *other.definition);
    return task_definition_arn == other.task_definition_arn && revision == other.revision &&
           same_body && status == other.status && registered_at == other.registered_at &&
           deregistered_at == other.deregistered_at;
}

// An absent network configuration is JSON null and differs from an empty object. Containers and
// tags are compared in order.
bool Task::operator==(const Task& other) const {
    return task_arn == other.task_arn && task_id == other.task_id &&
           cluster_arn == other.cluster_arn && task_definition_arn == other.task_definition_arn &&
           family == other.family && containers == other.containers &&
           last_status == other.last_status && desired_status == other.desired_status &&
           launch_type == other.launch_type && same_json(overrides, other.overrides) &&
           same_json(network_configuration, other.network_configuration) &&
           started_by == other.started_by && group == other.group && tags == other.tags &&
           cpu == other.cpu && memory == other.memory && created_at == other.created_at &&
           started_at == other.started_at && stopping_at == other.stopping_at &&
           stopped_at == other.stopped_at && stopped_reason == other.stopped_reason &&
           stop_code == other.stop_code;
}

// `launched_by` counts here although replies leave it out, so services alike in all but their last
// caller are unequal.
bool Service::operator==(const Service& other) const {
    return load_balancers == other.load_balancers && service_name == other.service_name &&
           service_arn == other.service_arn && deployment_id == other.deployment_id &&
           cluster_arn == other.cluster_arn && task_definition == other.task_definition &&
           desired_count == other.desired_count && launch_type == other.launch_type &&
           same_json(network_configuration, other.network_configuration) &&
           status == other.status && tags == other.tags && created_at == other.created_at &&
           updated_at == other.updated_at && launched_by == other.launched_by;
}

}  // namespace quoravin::models::ecs
