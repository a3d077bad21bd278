#include "routes/protocol/query.hpp"

#include "models/error.hpp"
#include "models/request_parameters.hpp"

namespace quoravin::routes::protocol::query {

void refuse_foreign_body(const AwsRequest& request) {
    const auto decoded =
        models::request::parameters_of(request, models::request::Protocol::Query);
    if (!decoded->foreign_body()) return;
    throw AwsError("UnsupportedMediaType",
                   "The request body must be application/x-www-form-urlencoded", 400);
}

}  // namespace quoravin::routes::protocol::query
