#include "services/states/run.hpp"

namespace quoravin::services::states::run {

nlohmann::json Run::context_for(std::string_view, clock::WallTime, std::uint32_t) const {
    return nlohmann::json::object();
}

std::optional<failure::Halt> Run::ensure_running() const {
    if (stop && stop->finished()) return failure::Halt::stopped();
    return std::nullopt;
}

nlohmann::json Visit::prepare() const { return input; }

Step Visit::finish(nlohmann::json result) const { return Step{next_of(state), std::move(result)}; }

Step Visit::advance(nlohmann::json output) const { return Step{next_of(state), std::move(output)}; }

std::optional<std::string> next_of(const asl::State& state) {
    if (const auto* next = std::get_if<asl::Transition::Next>(&state.transition.kind)) {
        return next->name;
    }
    return std::nullopt;
}

nlohmann::json merged(nlohmann::json base, std::string_view key, nlohmann::json value) {
    if (!base.is_object()) base = nlohmann::json::object();
    base[std::string(key)] = std::move(value);
    return base;
}

nlohmann::json with_item(nlohmann::json context, std::uint64_t index, nlohmann::json item) {
    return merged(std::move(context), "Map",
                  {{"Item", {{"Index", index}, {"Value", std::move(item)}}}});
}

}  // namespace quoravin::services::states::run
