/*
 * Reads the query parameters of an IAM request and, for a GetUser call without a UserName, fills
 * it in from the verified-user header.
 */
#include "services/iam/request_parameters.hpp"

#include "models/internal_headers.hpp"
#include "models/request_parameters.hpp"

namespace quoravin::services::iam {

models::query::QueryParams request_params(const AwsRequest& request) {
    const auto decoded =
        models::request::parameters_of(request, models::request::Protocol::Query);
    const auto& params = decoded->pairs();
    if (params.get("Action") == "GetUser" && !params.get("UserName")) {
        if (auto user = request.header(models::request::verified_user_header)) {
            // The decoded pairs are const, so the name is added to a copy.
            auto with_user = params.pairs();
            with_user.emplace_back("UserName", std::move(*user));
            return models::query::QueryParams(std::move(with_user));
        }
    }
    return params;
}

}  // namespace quoravin::services::iam
