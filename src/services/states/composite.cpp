// Parallel and Map states: placeholders until their walks are built.
#include "services/states/engine.hpp"

namespace quoravin::services::states::engine {

Performed Engine::parallel(const run::Visit&) const {
    return failure::Halt::failed(
        failure::StateError(std::string(failure::names::runtime), "Parallel is not built yet"));
}

Performed Engine::map(const run::Visit&) const {
    return failure::Halt::failed(
        failure::StateError(std::string(failure::names::runtime), "Map is not built yet"));
}

}  // namespace quoravin::services::states::engine
