/*
 * Turns the EFS mount points of a task definition into bind mounts for the engine. For each
 * container with mount points, `prepare` settles a numeric user, obtains the file system mount,
 * walks to the root directory one component at a time and hands the open descriptor to the task's
 * staged binds. It fills `specs` in place and gathers the binds, mounts and walks in a `Prepared`.
 * `recheck` later repeats the recorded walks by name for one container. Input that cannot be
 * honoured ends in a 400 built by `refused`.
 */
#include "services/ecs/volumes/volumes.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "clients/unique_fd.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::ecs::volumes {
namespace {

using models::json::member_of;
using nlohmann::json;

constexpr std::string_view numeric_user = "EFS containers require numeric uid:gid";
constexpr std::string_view missing_root = "EFS rootDirectory does not exist";
constexpr std::string_view linked_root = "EFS rootDirectory must be a directory without symlinks";

// An unsigned 32-bit decimal number with an optional leading "+"; nothing else.
std::optional<std::uint32_t> number(std::string_view text) {
    // Only one sign is dropped: "+7" gives 7, while "++7" fails at the second "+" and "+" alone is
    // empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is:
        // 4294967295 passes, 4294967296 does not.
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Null stands for an absent member and for one that is not a string, so callers treat both alike.
// The pointer leads into `value` and lives no longer than it.
const std::string* text_of(const json* value) {
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool enabled(const json* value) {
    const auto* text = text_of(value);
    return text != nullptr && *text == "ENABLED";
}

// Opens the directory `name` below `parent` without following a link.
clients::UniqueFd open_below(int parent, const char* name) {
    // O_NOFOLLOW guards only the last component, so `name` must be a single one. Together with
    // O_DIRECTORY it makes a link fail instead of being opened itself.
    clients::UniqueFd fd(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    if (errno == ENOENT) throw refused(std::string(missing_root));
    if (errno == ENOTDIR || errno == ELOOP) throw refused(std::string(linked_root));
    throw invocation::file_system_failure();
}

// The components of a root directory that name a directory, in order.
std::vector<std::string> components(std::string_view root) {
    // The names reach openat as C strings, which end at the first NUL, so a name holding one would
    // open something other than what was checked.
    if (root.find('\0') != std::string_view::npos)
        throw refused("EFS rootDirectory traversal prohibited");
    std::vector<std::string> names;
    while (!root.empty()) {
        const auto slash = root.find('/');
        const auto name = root.substr(0, slash);
        root = slash == std::string_view::npos ? std::string_view() : root.substr(slash + 1);
        // Empty and "." components name the same directory: "/a//./b/" gives "a", "b", and both ""
        // and "/" give no names, meaning the base itself.
        if (name.empty() || name == ".") continue;
        if (name == "..") throw refused("EFS rootDirectory traversal prohibited");
        names.emplace_back(name);
    }
    return names;
}

bool valid_container_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find(':') != std::string::npos) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Compares whole components, so "/a/..b" passes and "/a/../b" is refused.
        if (rest.substr(0, slash) == "..") return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return true;
}

// The volume the mount point names, failing as the step does.
const json& volume_of(const models::ecs::NewTaskDefinition& definition, const json& point) {
    const auto* source = text_of(member_of(point, "sourceVolume"));
    if (source == nullptr) throw refused("sourceVolume is required");
    for (const auto& volume : definition.volumes) {
        const auto* name = text_of(member_of(volume, "name"));
        if (name != nullptr && *name == *source) {
            // The first volume with a matching name decides; a later one of the same name is not
            // tried. `prepare` dereferences this member unchecked because of this test.
            if (member_of(volume, "efsVolumeConfiguration") == nullptr)
                throw refused("Only EFS volumes are supported");
            return volume;
        }
    }
    throw refused("Mount source volume not found");
}

}  // namespace

AwsError refused(std::string message) {
    return AwsError("ClientException", std::move(message), 400);
}

// An absent or non-string user counts as "0:0", and a user without a group gets group 0: "1000"
// becomes 1000:0.
ContainerUser container_user(const json* user) {
    const auto* given = text_of(user);
    const std::string_view text = given != nullptr ? std::string_view(*given) : "0:0";
    const auto colon = text.find(':');
    const auto uid = number(text.substr(0, colon));
    if (!uid) throw refused(std::string(numeric_user));
    if (colon == std::string_view::npos) return ContainerUser{*uid, 0};
    const auto rest = text.substr(colon + 1);
    const auto second = rest.find(':');
    const auto gid = number(rest.substr(0, second));
    if (!gid) throw refused(std::string(numeric_user));
    // Tested after the group, so "1:2:3" is reported here but "1:x:3" as a non-numeric user.
    if (second != std::string_view::npos) throw refused("Invalid container user");
    return ContainerUser{*uid, *gid};
}

std::filesystem::path root_directory(const std::filesystem::path& base, std::string_view root) {
    // Called for its refusals alone; the descriptor is dropped at once, so the path returned below
    // is a checked name, not a directory held open.
    open_root_directory(base, root);
    auto path = base;
    for (const auto& name : components(root)) path /= name;
    return path;
}

clients::UniqueFd open_root_directory(const std::filesystem::path& base, std::string_view root) {
    // Parsed before anything is opened, so a traversal in `root` is refused whatever state the
    // base is in.
    const auto names = components(root);
    // The base too, from "/" down: a link anywhere on the way is refused, not followed.
    clients::UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) throw invocation::file_system_failure();
    for (const auto& component : base.relative_path()) {
        const auto name = component.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") throw refused(std::string(linked_root));
        // The child is opened before `at` is replaced, so the parent's descriptor is still open
        // while openat works from it.
        at = open_below(at.get(), name.c_str());
    }
    for (const auto& name : names) at = open_below(at.get(), name.c_str());
    return at;
}

Prepared prepare(const invocation::FileSystemMounts* efs, const models::region::Region& region,
                 const models::ecs::NewTaskDefinition& definition,
                 std::vector<ContainerSpec>& specs, StagedBinds binds) {
    Prepared prepared;
    prepared.binds = std::move(binds);
    // Containers and specs are paired by position; a surplus on either side is left alone.
    const auto count = std::min(specs.size(), definition.container_definitions.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& submitted = definition.container_definitions[i].submitted;
        const auto points = submitted.find("mountPoints");
        if (points == submitted.end()) continue;
        if (!points->second.is_array()) throw refused("mountPoints must be an array");
        if (points->second.empty()) continue;
        const auto found_user = submitted.find("user");
        const auto user =
            container_user(found_user == submitted.end() ? nullptr : &found_user->second);

        if (efs == nullptr) {
            // Called only for what it throws: a bad source volume in the first point is reported
            // ahead of the missing runtime.
            volume_of(definition, points->second.front());
            throw refused("EFS runtime unavailable");
        }
        for (const auto& point : points->second) {
            const auto& volume = volume_of(definition, point);
            const auto& configuration = *member_of(volume, "efsVolumeConfiguration");
            const auto* file_system = text_of(member_of(configuration, "fileSystemId"));
            if (file_system == nullptr) throw refused("fileSystemId is required");
            const auto* authorization = member_of(configuration, "authorizationConfig");
            std::optional<std::string> access_point;
            bool iam = false;
            if (authorization != nullptr) {
                if (const auto* id = text_of(member_of(*authorization, "accessPointId")))
                    access_point = *id;
                iam = enabled(member_of(*authorization, "iam"));
            }
            const bool transit = enabled(member_of(configuration, "transitEncryption"));

            auto mount =
                efs->mount(region, *file_system, access_point, user.uid, user.gid, transit, iam);
            // The mount may carry another identity than the one asked for; a container running as
            // 1000:1000 is refused a mount that reports 0:0.
            if (mount->uid() != user.uid || mount->gid() != user.gid)
                throw refused("Access point POSIX identity must match container user");
            mount->validate_bind_permissions();

            const auto* given_root = text_of(member_of(configuration, "rootDirectory"));
            const std::string root = given_root != nullptr ? *given_root : "/";
            // Compares text, not the directory meant: with an access point "" and "/" pass, but
            // "/." is refused.
            if (access_point && !root.empty() && root != "/")
                throw refused("Access point volumes must use rootDirectory /");
            // The engine gets the directory this walk opened, never a path to walk again.
            const auto opened = open_root_directory(mount->host_directory(), root);

            const auto* target = text_of(member_of(point, "containerPath"));
            if (target == nullptr) throw refused("containerPath is required");
            if (!valid_container_path(*target)) throw refused("Invalid containerPath");
            const auto* read_only = member_of(point, "readOnly");

            // Comes after this point's own checks, so a refused point stages nothing. `opened`
            // must stay open until this returns, as the bind goes through the descriptor. If a
            // later point throws, the binds made so far are taken down with `prepared`, but
            // entries already written to `specs` remain.
            const auto staged = prepared.binds.bind(opened.get());
            auto& spec = specs[i];
            spec.user = std::to_string(user.uid) + ":" + std::to_string(user.gid);
            spec.mounts.push_back(clients::containers::Mount{
                staged.string(), *target,
                read_only != nullptr && read_only->is_boolean() && read_only->get<bool>()});
            // Must precede the next line, which moves `mount` away. The index `i` is what
            // `recheck` matches as its container.
            prepared.walks.push_back(RootWalk{i, mount->host_directory(), root});
            prepared.mounts.push_back(std::move(mount));
        }
    }
    return prepared;
}

// Throws at the container's first walk that no longer succeeds, for instance when a directory has
// since become a link; a container without walks passes.
void recheck(const std::vector<RootWalk>& walks, std::size_t container) {
    for (const auto& walk : walks)
        if (walk.container == container) root_directory(walk.base, walk.root);
}

}  // namespace quoravin::services::ecs::volumes
