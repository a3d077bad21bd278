#include "services/states/recovery.hpp"

namespace quoravin::services::states::recovery {

bool matches(std::span<const std::string>, std::string_view, bool) { return false; }

RetryBudget RetryBudget::fresh(const asl::State& state) {
    return RetryBudget{std::vector<std::uint32_t>(state.retry.size(), 0)};
}

std::uint32_t RetryBudget::retry_count() const { return 0; }

std::optional<Retry> RetryBudget::next(std::span<const asl::Retrier>, const failure::StateError&,
                                       bool) const {
    return std::nullopt;
}

std::variant<run::Step, failure::StateError> caught(const asl::State&, const nlohmann::json&,
                                                    failure::StateError error, bool) {
    return error;
}

}  // namespace quoravin::services::states::recovery
