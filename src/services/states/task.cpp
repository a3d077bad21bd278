// Task integrations: a placeholder until the calls are built.
#include "services/states/engine.hpp"

namespace quoravin::services::states::engine {

nlohmann::json Engine::task(const asl::TaskResource&, nlohmann::json, const run::Run&) const {
    throw failure::StateError(std::string(failure::names::task_failed),
                              "Task integrations are not built yet");
}

}  // namespace quoravin::services::states::engine
