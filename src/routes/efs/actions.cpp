#include "routes/efs/actions.hpp"

namespace quoravin::routes::efs::actions {

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input&,
                               const AwsRequest&) {
    for (const auto& rule : path_rules) {
        if (rule.name == operation) {
            return routes::actions::same("elasticfilesystem", operation, "*");
        }
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::efs::actions
