#include "routes/iam/providers/providers.hpp"

#include "services/iam/components.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::routes::iam::providers {

std::string text(const nlohmann::json& record, std::string_view key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

XmlNode scalar_list(std::string name, const nlohmann::json& value) {
    XmlNode node(std::move(name));
    if (!value.is_array()) return node;
    for (const auto& entry : value) {
        node.add_child(XmlNode::leaf("member", entry.is_string() ? entry.get<std::string>()
                                                                 : std::string()));
    }
    return node;
}

nlohmann::json provider(const IamComponents& iam, std::string_view kind, const QueryParams& params,
                        std::string_view arn_parameter) {
    const auto arn = params.required(arn_parameter);
    services::iam::providers::validate_arn(kind, arn);
    return iam.providers().provider(kind, arn);
}

std::vector<nlohmann::json> providers_of(const IamComponents& iam, std::string_view kind) {
    return iam.providers().providers_of(kind);
}

}  // namespace quoravin::routes::iam::providers
