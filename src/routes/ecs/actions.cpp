#include "routes/ecs/actions.hpp"

#include "routes/ecs/operations.hpp"
#include "models/iam/acting.hpp"

namespace quoravin::routes::ecs::actions {

using services::iam::actions::same;

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input& input) {
    if (!operations::known(operation)) return std::nullopt;
    auto out = same(operations::service, operation, "*");
    if (operation == "RegisterTaskDefinition") {
        for (const auto* member : {"taskRoleArn", "executionRoleArn"}) {
            if (auto role = input.text(member)) {
                out.push_back(models::iam::acting::target(
                    models::iam::acting::site(
                        "ecs", "RegisterTaskDefinition",
                        models::iam::acting::pass_role_action),
                    std::move(*role)));
            }
        }
    }
    return out;
}

}  // namespace quoravin::routes::ecs::actions
