#include "routes/efs/actions.hpp"

namespace quoravin::routes::efs::actions {

std::optional<Targets> targets(std::string_view operation, const Scope&, const Input&,
                               const AwsRequest&) {
    for (const auto& rule : path_rules) {
        if (rule.name == operation) {
            return services::iam::actions::same("elasticfilesystem", operation, "*");
        }
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::efs::actions
