#include "services/ecs/catalog/catalog.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "models/error.hpp"

namespace quoravin::services::ecs::catalog {

namespace {

using models::ecs::ContainerDefinition;
using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using nlohmann::json;

AwsError client(std::string message) {
    return AwsError("ClientException", std::move(message), 400);
}

AwsError unresolvable() { return client("Unable to describe task definition."); }

void check_containers(const NewTaskDefinition& definition) {
    if (definition.container_definitions.empty()) {
        throw client("Container list cannot be empty.");
    }
    std::set<std::string> names;
    for (const auto& container : definition.container_definitions) {
        if (!valid_name(container.name)) {
            throw client("Container.name should not be null or empty.");
        }
        if (container.image.empty()) {
            throw client("Container.image should not be null or empty.");
        }
        if (!names.insert(container.name).second) {
            throw client("Duplicate container name '" + container.name + "'.");
        }
    }
}

// A present member must be exactly "ENABLED" or "DISABLED".
bool valid_mode(const json& object, const char* member) {
    const auto found = object.find(member);
    if (found == object.end()) {
        return true;
    }
    return found->is_string() && (found->get_ref<const std::string&>() == "ENABLED" ||
                                  found->get_ref<const std::string&>() == "DISABLED");
}

// The volume names, in order.
std::set<std::string> check_volumes(const NewTaskDefinition& definition) {
    std::set<std::string> names;
    for (const auto& volume : definition.volumes) {
        const json* name = nullptr;
        if (volume.is_object()) {
            const auto found = volume.find("name");
            if (found != volume.end()) {
                name = &*found;
            }
        }
        if (name == nullptr || !name->is_string() ||
            !valid_name(name->get_ref<const std::string&>())) {
            throw client("Invalid volume name");
        }
        if (!names.insert(name->get<std::string>()).second) {
            throw client("Duplicate volume name");
        }
        const auto efs = volume.find("efsVolumeConfiguration");
        if (efs == volume.end() || !efs->is_object()) {
            throw client("Only EFS volume configurations are supported");
        }
        const auto file_system = efs->find("fileSystemId");
        if (file_system == efs->end() || !file_system->is_string()) {
            throw client("EFS fileSystemId is required");
        }
        bool modes = valid_mode(*efs, "transitEncryption");
        const auto authorization = efs->find("authorizationConfig");
        if (authorization != efs->end() && authorization->is_object()) {
            modes = modes && valid_mode(*authorization, "iam");
        }
        if (!modes) {
            throw client("Invalid EFS encryption or IAM mode");
        }
        if (efs->contains("transitEncryptionPort")) {
            throw client("NFS encryption ports require an unavailable NFS backend");
        }
    }
    return names;
}

bool valid_container_path(const json& path) {
    if (!path.is_string()) {
        return false;
    }
    const auto& text = path.get_ref<const std::string&>();
    if (text.empty() || text.front() != '/' || text.find(':') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (text.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void check_mounts(const NewTaskDefinition& definition, const std::set<std::string>& volumes) {
    for (const auto& container : definition.container_definitions) {
        const auto mounts = container.submitted.find("mountPoints");
        if (mounts == container.submitted.end()) {
            continue;
        }
        if (!mounts->second.is_array()) {
            throw client("mountPoints must be an array");
        }
        for (const auto& mount : mounts->second) {
            const json* source = nullptr;
            const json* path = nullptr;
            if (mount.is_object()) {
                const auto s = mount.find("sourceVolume");
                source = s == mount.end() ? nullptr : &*s;
                const auto p = mount.find("containerPath");
                path = p == mount.end() ? nullptr : &*p;
            }
            if (source == nullptr || !source->is_string() ||
                !volumes.contains(source->get_ref<const std::string&>())) {
                throw client("Mount sourceVolume does not exist");
            }
            if (path == nullptr || !valid_container_path(*path)) {
                throw client("Invalid mount containerPath");
            }
        }
    }
}

void check_essential_and_memory(const NewTaskDefinition& definition) {
    bool essential = false;
    for (const auto& container : definition.container_definitions) {
        essential = essential || container.essential;
    }
    if (!essential) {
        throw client("Task definition must have at least one essential container.");
    }
    if (definition.memory) {
        return;
    }
    for (const auto& container : definition.container_definitions) {
        if (!container.memory && !container.memory_reservation) {
            throw client("Invalid setting for container '" + container.name +
                         "'. At least one of 'memory' or 'memoryReservation' must be specified.");
        }
    }
}

// Decimal digits with at most one leading "+", fitting in 64 bits.
std::optional<std::uint64_t> revision_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

void validate(const NewTaskDefinition& definition) {
    if (!valid_name(definition.family)) {
        throw client("Family '" + definition.family +
                     "' is invalid. Up to 255 letters (uppercase and lowercase), numbers, "
                     "hyphens, and underscores are allowed.");
    }
    check_containers(definition);
    const auto volumes = check_volumes(definition);
    check_mounts(definition, volumes);
    check_essential_and_memory(definition);
}

TaskDefinition resolve(const state::RegionState& region, std::string_view reference) {
    constexpr std::string_view marker = "task-definition/";
    if (const auto at = reference.rfind(marker); at != std::string_view::npos) {
        reference.remove_prefix(at + marker.size());
    }
    const auto colon = reference.find(':');
    const auto families = region.task_definitions().find(std::string(reference.substr(0, colon)));
    if (families == region.task_definitions().end()) {
        throw unresolvable();
    }
    const auto& revisions = families->second;
    if (colon != std::string_view::npos) {
        const auto number = revision_number(reference.substr(colon + 1));
        if (!number || *number == 0 || *number > revisions.size()) {
            throw unresolvable();
        }
        return revisions[*number - 1];
    }
    for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
        if (it->status == models::ecs::status::active) {
            return *it;
        }
    }
    throw unresolvable();
}

}  // namespace quoravin::services::ecs::catalog
