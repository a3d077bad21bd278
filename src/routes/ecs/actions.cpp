#include "routes/ecs/actions.hpp"

#include "routes/ecs/operations.hpp"
#include "services/iam/actions/acting.hpp"

namespace quoravin::routes::ecs::actions {

using services::iam::actions::same;

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input& input) {
    if (!operations::known(operation)) return std::nullopt;
    auto out = same(operations::service, operation, "*");
    if (operation == "RegisterTaskDefinition") {
        for (const auto* member : {"taskRoleArn", "executionRoleArn"}) {
            if (auto role = input.text(member)) {
                out.push_back(services::iam::actions::acting::target(
                    services::iam::actions::acting::site(
                        "ecs", "RegisterTaskDefinition",
                        services::iam::actions::acting::pass_role_action),
                    std::move(*role)));
            }
        }
    }
    return out;
}

}  // namespace quoravin::routes::ecs::actions
