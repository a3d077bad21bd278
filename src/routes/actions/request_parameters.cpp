#include "routes/actions/request_parameters.hpp"

#include "models/internal_headers.hpp"
#include "models/request_parameters.hpp"

namespace quoravin::routes::actions {

std::optional<std::string> implied_user(const AwsRequest& request,
                                        const models::query::QueryParams& decoded) {
    if (decoded.get("Action") != "GetUser" || decoded.get("UserName")) return std::nullopt;
    return request.header(models::request::verified_user_header);
}

std::shared_ptr<const models::query::QueryParams> request_params(const AwsRequest& request) {
    auto decoded = models::request::parameters_of(request, models::request::Protocol::Query);
    const auto& params = decoded->pairs();
    if (auto user = implied_user(request, params)) {
        auto with_user = params.pairs();
        with_user.emplace_back("UserName", std::move(*user));
        return std::make_shared<const models::query::QueryParams>(std::move(with_user));
    }
    // Held through the decoding that owns them.
    return {std::move(decoded), &params};
}

}  // namespace quoravin::routes::actions
