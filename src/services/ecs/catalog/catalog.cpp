/*
 * Judges a task definition before it is registered and finds the revision that a reference names.
 * `validate` measures the definition with `definition_size`, then runs its checks in a fixed
 * order, so a definition with several faults gets the refusal of the earliest one. The volume
 * names collected by `check_volumes` are what `check_mounts` looks its mounts up in. Both sizes
 * are sums taken member by member: `definition_size` counts text, `held_bytes` estimates memory.
 * `resolve` splits a reference into family and revision and looks them up in the region state it
 * is given. Refusals leave as exceptions built by `client`.
 */
#include "services/ecs/catalog/catalog.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "models/error.hpp"
#include "models/json/compact.hpp"
#include "models/json/footprint.hpp"
#include "models/json/writer.hpp"

namespace quoravin::services::ecs::catalog {

namespace {

using models::ecs::ContainerDefinition;
using models::ecs::NewTaskDefinition;
using models::ecs::TaskDefinition;
using nlohmann::json;

// The code and the 400 status are fixed here, so the refusals below differ in their message alone.
AwsError client(std::string message) {
    return AwsError("ClientException", std::move(message), 400);
}

// An unknown family, a malformed or out-of-range revision and a family without an active revision
// all get this one answer.
AwsError unresolvable() { return client("Unable to describe task definition."); }

// The length of a compact JSON object's text, one member at a time.
class ObjectLength {
  public:
    // `value_length` is the length of the value's finished text, its quotes or brackets included.
    // A lone family "web" adds 8 for the quoted key, 1 for the colon and 5 for the quoted value;
    // with the two braces that makes 16.
    void member(std::string_view key, std::size_t value_length) {
        length_ += (first_ ? 0 : 1) + models::json::string_length(key) + 1 + value_length;
        first_ = false;
    }
    // An absent value adds nothing, while a present but empty string still counts, as its key and
    // two quotes.
    void text(std::string_view key, const std::optional<std::string>& value) {
        if (value) member(key, models::json::string_length(*value));
    }
    void texts(std::string_view key, const std::vector<std::string>& values) {
        if (values.empty()) return;
        // Two brackets and size - 1 commas make 1 + size: three values need 2 + 2 = 4. This holds
        // only for a list with elements, hence the early return above.
        std::size_t length = 1 + values.size();
        for (const auto& value : values) length += models::json::string_length(value);
        member(key, length);
    }
    // Adds the closing brace; the opening one is the starting value of `length_`, so an object
    // without members measures 2.
    std::size_t length() const { return length_ + 1; }

  private:
    std::size_t length_ = 1;
    bool first_ = true;
};

// A list's text: its brackets, its commas and its elements.
template <class List, class Length>
std::size_t list_length(const List& list, Length length) {
    // The maximum covers the empty list, whose text "[]" is 2 long; without it the sum would give
    // 1. From one element on, this is two brackets and size - 1 commas.
    std::size_t total = 1 + std::max<std::size_t>(list.size(), 1);
    for (const auto& element : list) total += length(element);
    return total;
}

std::size_t text_bytes(const std::string& text) {
    return sizeof(std::string) + models::json::string_heap(text);
}

template <class T>
std::size_t vector_bytes(const std::vector<T>& list) {
    // Counts the capacity rather than the size, since reserved but unused slots take memory too. A
    // vector that has allocated nothing adds neither slots nor allocation overhead. What the
    // elements own on the heap is left to the caller.
    return sizeof(list) + (list.capacity() == 0
                               ? 0
                               : list.capacity() * sizeof(T) + models::json::allocation_overhead);
}

std::size_t container_bytes(const ContainerDefinition& container) {
    std::size_t total = sizeof(ContainerDefinition) + text_bytes(container.name) +
                        text_bytes(container.image) + vector_bytes(container.port_mappings) +
                        vector_bytes(container.environment) + vector_bytes(container.command) +
                        vector_bytes(container.entry_point);
    for (const auto& mapping : container.port_mappings) total += text_bytes(mapping.protocol);
    for (const auto& variable : container.environment) {
        total += text_bytes(variable.name) + text_bytes(variable.value);
    }
    for (const auto& word : container.command) total += text_bytes(word);
    for (const auto& word : container.entry_point) total += text_bytes(word);
    // The container keeps the members as submitted next to the typed fields, so both are counted.
    for (const auto& [key, value] : container.submitted) {
        total += models::json::member_footprint(key, value);
    }
    return total;
}

// Each container goes through all three checks before the next one is looked at. A second
// container that repeats a name and also lacks an image is therefore refused for the image.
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
        // `insert` reports false when the name is already in the set, which makes one call both
        // the test and the record.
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
    // The type is tested first because `get_ref` throws the JSON library's own exception on a
    // value that is not a string. A member present as null is refused, unlike an absent one.
    return found->is_string() && (found->get_ref<const std::string&>() == "ENABLED" ||
                                  found->get_ref<const std::string&>() == "DISABLED");
}

// The volume names, in order.
std::set<std::string> check_volumes(const NewTaskDefinition& definition) {
    std::set<std::string> names;
    for (const auto& volume : definition.volumes) {
        // Stays null for a volume that is not an object or has no "name", so that both cases share
        // the refusal below with a name of the wrong type or form.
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
        // The volume is known to be an object here, since `name` could not have been set
        // otherwise.
        const auto efs = volume.find("efsVolumeConfiguration");
        if (efs == volume.end() || !efs->is_object()) {
            throw client("Only EFS volume configurations are supported");
        }
        // Only the presence and the type are checked, so an empty identifier passes.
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
        // The mere presence of the member is refused, whatever its value, even null.
        if (efs->contains("transitEncryptionPort")) {
            throw client("NFS encryption ports require an unavailable NFS backend");
        }
    }
    return names;
}

// Accepts an absolute path without a colon and without a ".." segment. Only whole segments count:
// "/data/..x" passes, "/data/.." does not.
bool valid_container_path(const json& path) {
    if (!path.is_string()) {
        return false;
    }
    const auto& text = path.get_ref<const std::string&>();
    if (text.empty() || text.front() != '/' || text.find(':') != std::string::npos) {
        return false;
    }
    std::size_t start = 0;
    // Walks the segments between slashes. "/data/.." gives "", "data" and "..", the last one
    // ending at the text's size because `find` returns npos there. `start` may equal the size
    // after a trailing slash, which `compare` still allows; beyond it `compare` would throw, so
    // the loop stops.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (text.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// `volumes` must be the set `check_volumes` returned for the same definition. A container without
// "mountPoints" is skipped, but a null one is refused, as it is not an array.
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
            // Both stay null when the mount is not an object, which then falls under the
            // sourceVolume refusal, the first of the two.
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
    // Memory set on the task frees its containers from setting their own. Only its presence
    // matters here; the text is not parsed.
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

// What Fargate cannot run without an execution role: a container whose output goes to awslogs.
void check_fargate_roles(const NewTaskDefinition& definition) {
    // The rule applies only when the compatibilities include Fargate and no execution role is
    // given; an empty list of compatibilities therefore passes.
    const auto& compatibilities = definition.requires_compatibilities;
    if (definition.execution_role_arn ||
        std::find(compatibilities.begin(), compatibilities.end(),
                  models::ecs::fargate_compatibility) == compatibilities.end()) {
        return;
    }
    for (const auto& container : definition.container_definitions) {
        // A null driver means that the container names none, so it must be tested before it is
        // read.
        const auto* driver = container.log_driver();
        if (driver != nullptr && *driver == models::ecs::awslogs_driver) {
            throw client(
                "Fargate requires task definition to have execution role ARN to support log "
                "driver awslogs.");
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
        // Tests before multiplying whether value * 10 + digit would exceed 64 bits. For
        // "18446744073709551617" the last step has value 1844674407370955161 against a limit of
        // 1844674407370955160 and is refused; wrapping round would yield 1 and name a real
        // revision.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

AwsError oversized(std::size_t length) {
    return client("Actual length: '" + std::to_string(length) + "'. Max allowed length is '" +
                  std::to_string(most_definition_bytes) + "' bytes.");
}

// Members that are absent and lists that are empty are left out, as they would be in the text.
// Tags are not added, so they never count towards the quota.
std::size_t definition_size(const NewTaskDefinition& definition) {
    ObjectLength out;
    out.text("family", definition.family);
    if (!definition.container_definitions.empty()) {
        out.member("containerDefinitions",
                   list_length(definition.container_definitions, [](const auto& container) {
                       ObjectLength members;
                       // Measures the members as submitted rather than the typed fields, so a
                       // member that no typed field reflects still counts.
                       for (const auto& [key, value] : container.submitted) {
                           members.member(key, models::json::compact_length(value));
                       }
                       return members.length();
                   }));
    }
    if (!definition.volumes.empty()) {
        out.member("volumes", list_length(definition.volumes, [](const json& volume) {
                       return models::json::compact_length(volume);
                   }));
    }
    out.text("taskRoleArn", definition.task_role_arn);
    out.text("executionRoleArn", definition.execution_role_arn);
    out.text("networkMode", definition.network_mode);
    out.texts("requiresCompatibilities", definition.requires_compatibilities);
    out.text("cpu", definition.cpu);
    out.text("memory", definition.memory);
    return out.length();
}

// Unlike `definition_size`, this includes the tags, since they are held in memory along with the
// rest.
std::size_t held_bytes(const NewTaskDefinition& definition) {
    // The shared body, and the revision's record with its ARN beside it.
    std::size_t total =
        sizeof(NewTaskDefinition) + models::json::allocation_overhead + sizeof(TaskDefinition) +
        128 + text_bytes(definition.family) + vector_bytes(definition.volumes) +
        vector_bytes(definition.container_definitions) +
        vector_bytes(definition.requires_compatibilities) + vector_bytes(definition.tags);
    for (const auto& volume : definition.volumes) total += models::json::footprint(volume);
    for (const auto& container : definition.container_definitions) {
        total += container_bytes(container);
    }
    // Goes over pointers so that the optional strings are not copied into the list.
    for (const auto* text : {&definition.task_role_arn, &definition.execution_role_arn,
                             &definition.network_mode, &definition.cpu, &definition.memory}) {
        if (*text) total += text_bytes(**text);
    }
    for (const auto& word : definition.requires_compatibilities) total += text_bytes(word);
    for (const auto& tag : definition.tags) total += text_bytes(tag.key) + text_bytes(tag.value);
    return total;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 255) {
        return false;
    }
    // Compares against ASCII ranges, so the result does not depend on the locale and the bytes of
    // a UTF-8 letter such as "é" are refused.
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
    // Comes before all other checks, so an oversized definition is refused for its length even if
    // its family is invalid too.
    if (const auto size = definition_size(definition); size > most_definition_bytes) {
        throw oversized(size);
    }
    if (!valid_name(definition.family)) {
        throw client("Family '" + definition.family +
                     "' is invalid. Up to 255 letters (uppercase and lowercase), numbers, "
                     "hyphens, and underscores are allowed.");
    }
    check_containers(definition);
    // The mounts can be checked only after this, against names already known to be valid and
    // unique.
    const auto volumes = check_volumes(definition);
    check_mounts(definition, volumes);
    check_essential_and_memory(definition);
    check_fargate_roles(definition);
}

TaskDefinition resolve(const state::RegionState& region, std::string_view reference) {
    constexpr std::string_view marker = "task-definition/";
    // Must come before the search for a colon, because an ARN has colons of its own. With `rfind`,
    // "x/task-definition/y/task-definition/web:1" is cut down to "web:1". The region and account
    // in the ARN are dropped without being compared.
    if (const auto at = reference.rfind(marker); at != std::string_view::npos) {
        reference.remove_prefix(at + marker.size());
    }
    const auto colon = reference.find(':');
    // Without a colon `substr` runs to the end, so the whole text is the family.
    const auto families = region.task_definitions().find(std::string(reference.substr(0, colon)));
    if (families == region.task_definitions().end()) {
        throw unresolvable();
    }
    const auto& revisions = families->second;
    if (colon != std::string_view::npos) {
        const auto number = revision_number(reference.substr(colon + 1));
        // Revision n is read from index n - 1, which relies on a family's revisions being stored
        // in order from 1 without gaps. Zero has to be refused first, as subtracting 1 from it
        // would wrap round.
        if (!number || *number == 0 || *number > revisions.size()) {
            throw unresolvable();
        }
        return revisions[*number - 1];
    }
    // Runs from the newest revision back, so the first active one found is the highest. With
    // revisions 1 to 3 and only 2 active, "web" gives 2.
    for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
        if (it->status == models::ecs::status::active) {
            return *it;
        }
    }
    throw unresolvable();
}

}  // namespace quoravin::services::ecs::catalog
