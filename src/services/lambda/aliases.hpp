// Aliases: the aliases of Lambda functions, each naming one version. Part of the service
// (components.hpp); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/component.hpp"
#include "services/lambda/components.hpp"
#include "services/lambda/state.hpp"

namespace quoravin::services::lambda {

class Aliases : engine::Component<LambdaState> {
  public:
    using Component::Component;

    models::lambda::Alias create_alias(const Region& region, const FunctionRef& reference,
                                       std::string_view name, std::string_view function_version,
                                       std::string_view description);
    models::lambda::Alias alias(const Region& region, const FunctionRef& reference,
                                std::string_view name) const;
    // In name order; with a filter only the aliases created with exactly that version text; at
    // most `count`, from the first whose name follows `after` (from the first without it).
    std::vector<models::lambda::Alias> list(const Region& region, const FunctionRef& reference,
                                            const std::optional<std::string>& filter,
                                            const std::optional<std::string>& after = std::nullopt,
                                            std::size_t count = SIZE_MAX) const;
    void delete_alias(const Region& region, const FunctionRef& reference, std::string_view name);
};

}  // namespace quoravin::services::lambda
