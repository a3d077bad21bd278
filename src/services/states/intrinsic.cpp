#include "services/states/intrinsic.hpp"

namespace quoravin::services::states::intrinsic {

Parsed expression(std::string_view, std::size_t) { throw Error("not built yet"); }
Intrinsic Intrinsic::parse(std::string_view) { throw Error("not built yet"); }
nlohmann::json Intrinsic::evaluate(const nlohmann::json& input,
                                   const nlohmann::json& context) const {
    return intrinsic::evaluate(expr_, input, context);
}
nlohmann::json evaluate(const Expr&, const nlohmann::json&, const nlohmann::json&) {
    throw Error("not built yet");
}
nlohmann::json apply(std::string_view, std::vector<nlohmann::json>) {
    throw Error("not built yet");
}
std::string format_piece(const nlohmann::json&) { throw Error("not built yet"); }
nlohmann::json array_item(const nlohmann::json&, const nlohmann::json&) {
    throw Error("not built yet");
}
std::string base64_decode(std::string_view) { throw Error("not built yet"); }
nlohmann::json split(std::string_view, std::string_view) { throw Error("not built yet"); }
nlohmann::json math_add(const nlohmann::json&, const nlohmann::json&) {
    throw Error("not built yet");
}

}  // namespace quoravin::services::states::intrinsic
