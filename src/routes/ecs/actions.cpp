/*
 * Works out which actions on which resources an ECS request needs permission for. An unknown
 * operation gives no answer; a known one starts with its own action on "*". The table of passed
 * roles is then scanned for the operation, and each of its paths is walked through the input,
 * adding one target for each role string found. The table is only read after it is built, and
 * nothing is kept between calls.
 */
#include "routes/ecs/actions.hpp"

#include <array>
#include <span>
#include <vector>

#include "models/iam/acting.hpp"
#include "routes/ecs/operations.hpp"

namespace quoravin::routes::ecs::actions {

using routes::actions::same;

namespace {

namespace acting = models::iam::acting;
using Path = std::span<const std::string_view>;

// The strings at `path` under `value`, through every element of a list on the way (a list of
// lists is no member's shape, and is not walked).
void strings_at(const nlohmann::json& value, const std::string_view* step,
                const std::string_view* end, std::vector<std::string>& out, bool listed = false) {
    // A list uses up no step, so paths name object members only. This comes before the end check,
    // so a list of strings at the end of a path yields each of its strings.
    if (value.is_array()) {
        if (listed) return;
        for (const auto& element : value) strings_at(element, step, end, out, true);
        return;
    }
    if (step == end) {
        if (value.is_string()) out.push_back(value.get<std::string>());
        return;
    }
    if (!value.is_object()) return;
    const auto found = value.find(*step);
    // Leaves `listed` at false again: a list inside an object that is itself a list element is
    // still walked, as with the roles under "services".
    if (found != value.end()) strings_at(*found, step + 1, end, out);
}

// Where the input names roles: a service's own, its tasks', and those its infrastructure takes
// (load balancers, lifecycle hooks, service mesh, volumes, lattice), which ECS passes to itself.
using Steps = std::array<std::string_view, 1>;
constexpr Steps role{"role"};
constexpr Steps task_role{"taskRoleArn"};
constexpr Steps execution_role{"executionRoleArn"};
constexpr std::array<std::string_view, 2> overridden_task_role{"overrides", "taskRoleArn"};
constexpr std::array<std::string_view, 2> overridden_execution_role{"overrides",
                                                                    "executionRoleArn"};
constexpr std::array<std::string_view, 3> load_balancer_role{"loadBalancers",
                                                             "advancedConfiguration", "roleArn"};
constexpr std::array<std::string_view, 3> hook_role{"deploymentConfiguration", "lifecycleHooks",
                                                    "roleArn"};
constexpr std::array<std::string_view, 4> mesh_role{"serviceConnectConfiguration", "services",
                                                    "tls", "roleArn"};
constexpr std::array<std::string_view, 3> volume_role{"volumeConfigurations", "managedEBSVolume",
                                                      "roleArn"};
constexpr std::array<std::string_view, 2> lattice_role{"vpcLatticeConfigurations", "roleArn"};

constexpr auto tasks = "ecs-tasks.amazonaws.com";
constexpr auto itself = "ecs.amazonaws.com";

// The roles each operation hands over, with the acting row that passes them.
struct PassedRoles {
    // The paths are spans that own nothing; they point at the constants above, which live as long
    // as the program.
    std::string_view operation;
    std::vector<Path> paths;
    const acting::Site& site;
};
// RunTask has two rows because a row carries a single receiving service: override roles go to the
// tasks, volume roles to ECS. UpdateService has no "role" path, so that member adds nothing there.
const std::array<PassedRoles, 5> passed_roles{
    PassedRoles{"RegisterTaskDefinition",
                {task_role, execution_role},
                acting::site("ecs", "RegisterTaskDefinition", acting::pass_role_action)},
    PassedRoles{"RunTask",
                {overridden_task_role, overridden_execution_role},
                acting::site("ecs", "RunTask", acting::pass_role_action, tasks)},
    PassedRoles{
        "RunTask", {volume_role}, acting::site("ecs", "RunTask", acting::pass_role_action, itself)},
    PassedRoles{"CreateService",
                {role, load_balancer_role, hook_role, mesh_role, volume_role, lattice_role},
                acting::site("ecs", "CreateService", acting::pass_role_action, itself)},
    PassedRoles{"UpdateService",
                {load_balancer_role, hook_role, mesh_role, volume_role, lattice_role},
                acting::site("ecs", "UpdateService", acting::pass_role_action, itself)},
};

}  // namespace

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input& input) {
    if (!operations::known(operation)) return std::nullopt;
    auto out = same(operations::service, operation, "*");
    // Must run through the whole table, as stopping at the first match would lose RunTask's volume
    // roles. Targets follow the order of rows, then paths, then list elements, and a role named
    // twice is added twice.
    for (const auto& passed : passed_roles) {
        if (passed.operation != operation) continue;
        for (const auto& path : passed.paths) {
            std::vector<std::string> roles;
            strings_at(input.object(), path.data(), path.data() + path.size(), roles);
            // Moving is fine here because the list is rebuilt for each path; the local `role`
            // hides the path constant of that name.
            for (auto& role : roles) out.push_back(acting::target(passed.site, std::move(role)));
        }
    }
    return out;
}

}  // namespace quoravin::routes::ecs::actions
