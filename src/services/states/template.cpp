#include "services/states/template.hpp"

namespace quoravin::services::states::template_ {

struct Compiled::Node {
    nlohmann::json source;
};

Compiled::Compiled() : root_(std::make_shared<const Node>(Node{nlohmann::json::object()})) {}
const nlohmann::json& Compiled::source() const { return root_->source; }
nlohmann::json Compiled::render(const nlohmann::json&, const nlohmann::json&) const {
    throw Error("not built yet");
}
void check(const nlohmann::json&) { throw Error("not built yet"); }
Compiled compile(const nlohmann::json&) { throw Error("not built yet"); }
nlohmann::json render(const nlohmann::json&, const nlohmann::json&, const nlohmann::json&) {
    throw Error("not built yet");
}
nlohmann::json resolve(std::string_view, const nlohmann::json&, const nlohmann::json&,
                       const nlohmann::json&) {
    throw Error("not built yet");
}

}  // namespace quoravin::services::states::template_
