#include "routes/protocol/query.hpp"

#include <iterator>
#include <utility>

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

QueryParams form_parameters(const AwsRequest& request) {
    const auto& decoded = request.parameters;
    if (decoded && decoded->protocol() == models::request::Protocol::Query &&
        !decoded->foreign_body()) {
        return decoded->pairs();
    }
    Pairs pairs = request.query;
    auto body = decode_form(request.body.view());
    pairs.insert(pairs.end(), std::make_move_iterator(body.begin()),
                 std::make_move_iterator(body.end()));
    return QueryParams(std::move(pairs));
}

}  // namespace quoravin::routes::protocol::query
