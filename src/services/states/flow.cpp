#include "services/states/flow.hpp"

namespace quoravin::services::states::flow {

nlohmann::json select(const std::optional<json_path::JsonPath>&, const nlohmann::json& value) {
    return value;
}

nlohmann::json select(const std::optional<json_path::JsonPath>&, nlohmann::json&& value) {
    return std::move(value);
}

nlohmann::json place(const std::optional<json_path::JsonPath>&, const nlohmann::json&,
                     nlohmann::json result) {
    return result;
}

nlohmann::json conclude(const asl::DataFlow&, const nlohmann::json&, nlohmann::json result,
                        const nlohmann::json&) {
    return result;
}

}  // namespace quoravin::services::states::flow
