#include "routes/ecs/actions.hpp"

#include "routes/ecs/operations.hpp"

namespace quoravin::routes::ecs::actions {

using services::iam::actions::pass_role;
using services::iam::actions::same;

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input& input) {
    if (!operations::known(operation)) return std::nullopt;
    auto out = same(operations::service, operation, "*");
    if (operation == "RegisterTaskDefinition") {
        for (const auto* member : {"taskRoleArn", "executionRoleArn"}) {
            if (auto role = input.text(member)) out.push_back(pass_role(std::move(*role)));
        }
    }
    return out;
}

}  // namespace quoravin::routes::ecs::actions
