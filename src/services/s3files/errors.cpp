#include "services/s3files/errors.hpp"

namespace quoravin::services::s3files {

std::string req(const nlohmann::json& input, std::string_view member) {
    if (input.is_object()) {
        const auto found = input.find(member);
        if (found != input.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    throw AwsError("ValidationException", "Missing string parameter", 400);
}

AwsError missing() {
    return AwsError("ResourceNotFoundException", "S3 Files resource not found", 404);
}

AwsError unsupported(std::string message) {
    return AwsError("NotImplemented", std::move(message), 501);
}

void check_region(std::string_view a, std::string_view b) {
    if (a != b) throw AwsError("AccessDeniedException", "Region mismatch", 403);
}

std::string client_token(const nlohmann::json& input, const ids::IdSource& ids) {
    const auto found = input.is_object() ? input.find("clientToken") : input.end();
    std::string token =
        found != input.end() && found->is_string() ? found->get<std::string>() : ids.uuid();
    if (token.empty() || token.size() > 64) {
        throw AwsError("ValidationException", "clientToken must be 1..64 characters", 400);
    }
    return token;
}

}  // namespace quoravin::services::s3files
