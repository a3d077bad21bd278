#include "routes/s3files/actions.hpp"

#include "routes/s3files/decoding.hpp"
#include "routes/s3files/operations.hpp"

namespace quoravin::routes::s3files::actions {

namespace kit = services::iam::actions;

Targets targets(std::string_view operation, std::string resource, const nlohmann::json& input) {
    auto out = kit::same(operations::service, operation, std::move(resource));
    if (operation == "CreateFileSystem") {
        const auto role = input.find("roleArn");
        if (role == input.end() || !role->is_string()) {
            throw AwsError("ValidationException", "roleArn required", 400);
        }
        out.push_back(kit::pass_role(role->get<std::string>()));
    }
    return out;
}

models::service::ActionRules rows(models::service::EndpointHandle endpoint) {
    return [endpoint = std::move(endpoint)](const AwsRequest& request,
                                            const std::string&) -> std::optional<Targets> {
        if (endpoint) return endpoint->permission_targets(request);
        const auto& decoded = decoding_of(request)->get();
        return targets(decoded.operation, "*", decoded.input);
    };
}

}  // namespace quoravin::routes::s3files::actions
