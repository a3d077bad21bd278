#include "routes/s3files/actions.hpp"

#include "models/iam/acting.hpp"
#include "routes/s3family/judgment.hpp"
#include "routes/s3family/shapes.hpp"
#include "routes/s3files/decoding.hpp"
#include "routes/s3files/operations.hpp"

namespace quoravin::routes::s3files::actions {

namespace kit = routes::actions;

Targets targets(std::string_view operation, std::string resource, const nlohmann::json& input) {
    auto out = kit::same(operations::service, operation, std::move(resource));
    if (operation == "CreateFileSystem") {
        auto role =
            models::aws::json_members::Members(input, s3family::decoded_members).text("roleArn");
        if (!role) throw AwsError("ValidationException", "roleArn required", 400);
        out.push_back(models::iam::acting::target(
            models::iam::acting::site("s3files", "CreateFileSystem",
                                      models::iam::acting::pass_role_action),
            std::move(*role)));
    }
    return out;
}

models::service::ActionRules rows(models::service::EndpointHandle endpoint) {
    return s3family::decoded_rows<decoding_of, targets>(std::move(endpoint));
}

}  // namespace quoravin::routes::s3files::actions
