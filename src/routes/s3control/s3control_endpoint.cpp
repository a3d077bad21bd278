#include "routes/s3control/s3control_endpoint.hpp"

#include "routes/s3control/actions.hpp"
#include "routes/s3control/judged.hpp"
#include "routes/s3control/regional_targets.hpp"
#include "routes/s3control/table.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3family/success.hpp"
#include "services/s3control/data_plane.hpp"
#include "services/s3control/grants/resource.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::routes::s3control {

AwsError incorrect_family() { return AwsError("InvalidRequest", "Incorrect service family", 400); }

nlohmann::json with_account(const AwsRequest& request, std::string_view operation,
                            nlohmann::json input, std::string_view account) {
    if (auto header = request.header("x-amz-account-id")) {
        input["AccountId"] = *header;
    } else if (account_of_caller(operation) && caller_of_account(request, account)) {
        input["AccountId"] = std::string(account);
    }
    return input;
}

S3ControlEndpoint::S3ControlEndpoint(std::shared_ptr<services::s3control::S3Control> control)
    : control_(control), resources_(std::move(control)) {}

std::optional<std::vector<models::endpoint::PermissionTarget>>
S3ControlEndpoint::permission_targets(const AwsRequest& request) const {
    const auto judged = judged_of(request);
    const auto& decoded = judged->get();
    check_account_header(request, decoded.operation, control_->account());
    const auto index = control_->access_points().index();
    const auto mrap_arn = [this](const std::string& name) -> std::optional<std::string> {
        const auto found = control_->mraps().find(name);
        if (!found) return std::nullopt;
        const auto arn = found->find("Arn");
        if (arn == found->end() || !arn->is_string()) return std::nullopt;
        return arn->get<std::string>();
    };
    if (auto regional = regional_targets(
            decoded.operation, decoded.input, request.region.name(), control_->account(),
            control_->components().regional_config().get(), *index, mrap_arn)) {
        return regional;
    }
    return operation_targets(decoded.operation, decoded.input, request.region.name(),
                             control_->account());
}

models::authorization::ResourceAuthorization S3ControlEndpoint::authorization(
    const AwsRequest& request, std::string_view action, std::string_view resource) const {
    auto out = resources_.authorization(request, resource);
    // An Access Grants resource is governed by its instance's resource policy too.
    for (auto& policy : services::s3control::grants::grants_resource_authorization(
                            control_->components(), request.region.name(), resource)
                            .policies) {
        out.policies.push_back(std::move(policy));
    }
    if (action == pass_role_action) {
        out.context["iam:PassedToService"] = {
            std::string(passed_to_service(judged_of(request)->get().operation))};
    }
    return out;
}

AwsResponse S3ControlEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "S3 Control request",
        [&] {
            const auto judged = judged_of(request);
            const auto& decoded = judged->get();
            if (decoded.family != "s3control") throw incorrect_family();
            auto input =
                with_account(request, decoded.operation, decoded.input, control_->account());
            auto output =
                execute_request(*control_, request, std::string(decoded.operation), input);
            return s3family::success(request, decoded, std::move(output));
        },
        [&](const AwsError& error) { return s3family::encode::error(error, request, ""); });
}

}  // namespace quoravin::routes::s3control
