/*
 * Looks up one member of a JSON body and turns a value of the wrong type into an
 * InvalidParameterException; a body that is not an object counts as one without the member.
 */
#include "services/secretsmanager/readers.hpp"

#include "services/secretsmanager/errors.hpp"

namespace quoravin::services::secretsmanager {

std::optional<bool> optional_bool(const nlohmann::json& body, std::string_view name) {
    if (!body.is_object()) return std::nullopt;
    const auto found = body.find(name);
    if (found == body.end()) return std::nullopt;
    if (!found->is_boolean()) throw errors::invalid_parameter(std::string(name) + " must be a boolean");
    return found->get<bool>();
}

std::string required_text(const nlohmann::json& body, std::string_view name) {
    // A body of another type yields end() as well, so it shares the refusal below.
    const auto found = body.is_object() ? body.find(name) : body.end();
    if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        throw errors::invalid_parameter(std::string(name) + " must be a nonempty string");
    }
    return found->get<std::string>();
}

}  // namespace quoravin::services::secretsmanager
