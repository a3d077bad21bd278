// The integration of a method: its checks, its defaults and its four routes, and the service's
// reading of IAM roles for the credentials check.
#include "models/aws/arn.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/apigateway/apis.hpp"
#include "services/apigateway/methods.hpp"
#include "services/apigateway/patch.hpp"
#include "services/invocation/role_directory.hpp"

namespace quoravin::services::apigateway {

namespace methods {

namespace {

// An AWS integration's URI: an API Gateway ARN of the installation's partition, in any region
// ("arn:{partition}:apigateway:{region}:..."), however the rest reads.
bool is_aws_uri(std::string_view uri) {
    using models::aws::arn_field;
    using models::aws::ArnField;
    return arn_field(uri, ArnField::prefix) == "arn" &&
           arn_field(uri, ArnField::partition) == models::aws::installation_partition &&
           arn_field(uri, ArnField::service) == "apigateway" &&
           arn_field(uri, ArnField::region).has_value();
}

// "credentials" names a role by its ARN: the role of the name after the last "/" must exist and
// have exactly that ARN (IAM answers none for a name that is no role name).
bool credentials_name_a_role(const std::string& credentials, const RoleArns& roles) {
    const auto slash = credentials.rfind('/');
    const auto name = slash == std::string::npos ? std::string_view(credentials)
                                                 : std::string_view(credentials).substr(slash + 1);
    const auto arn = roles ? roles(name) : std::nullopt;
    return arn && *arn == credentials;
}

}  // namespace

void validate_integration(const nlohmann::json& record, const RoleArns& roles) {
    const auto type = string(record, "type");
    if (type == "AWS") {
        string(record, "httpMethod");
        const auto uri = string(record, "uri");
        if (!is_aws_uri(uri)) throw bad_request("Invalid integration URI");
    } else if (type == "HTTP" || type == "AWS_PROXY" || type == "HTTP_PROXY") {
        string(record, "httpMethod");
    } else if (type != "MOCK") {
        throw bad_request("Invalid integration type");
    }
    validate_templates(record, "requestTemplates");
    const auto credentials = record.find("credentials");
    if (credentials != record.end() && credentials->is_string() &&
        !credentials_name_a_role(credentials->get<std::string>(), roles)) {
        throw bad_request("Invalid integration credentials");
    }
}

nlohmann::json put_integration(Method& method, std::string_view resource_id,
                               const nlohmann::json& members, const RoleArns& roles) {
    auto record = members;
    validate_integration(record, roles);
    apis::defaults(record, {{"cacheKeyParameters", nlohmann::json::array()},
                            {"cacheNamespace", resource_id},
                            {"connectionType", "INTERNET"},
                            {"timeoutInMillis", 29000}});
    method.integration = std::move(record);
    return integration_render(method);
}

nlohmann::json update_integration(Method& method, const PatchOperations& patch,
                                  const RoleArns& roles) {
    if (!method.integration) throw not_found();
    auto record = *method.integration;
    patch::apply(record, patch,
                 {"type", "httpMethod", "uri", "credentials", "timeoutInMillis", "connectionType",
                  "passthroughBehavior", "requestParameters", "requestTemplates", "cacheNamespace",
                  "cacheKeyParameters", "contentHandling"});
    validate_integration(record, roles);
    method.integration = std::move(record);
    return integration_render(method);
}

nlohmann::json delete_integration(Method& method) {
    method.integration.reset();
    method.integration_responses.clear();
    return nlohmann::json::object();
}

}  // namespace methods

std::function<std::optional<std::string>(std::string_view name)> ApiGateway::role_arns() const {
    // The IAM state lock is taken inside the API lock here; IAM never takes the API lock.
    return [this](std::string_view name) -> std::optional<std::string> {
        if (!iam_) return std::nullopt;
        return iam_->role_arn(name);
    };
}

}  // namespace quoravin::services::apigateway
