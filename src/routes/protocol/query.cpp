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

nlohmann::json message_attributes(const QueryParams& params, std::string_view prefix) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& group : params.nested(prefix)) {
        const auto name = group.get("Name");
        if (!name) continue;
        nlohmann::json value = nlohmann::json::object();
        for (const auto* member : {"DataType", "StringValue", "BinaryValue"}) {
            if (auto text = group.get(std::string("Value.") + member)) value[member] = *text;
        }
        out[*name] = std::move(value);
    }
    return out;
}

nlohmann::json attribute_map(const QueryParams& params, std::string_view prefix,
                             std::string_view key, std::string_view value) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& group : params.nested(prefix)) {
        auto name = group.get(key);
        auto text = group.get(value);
        if (name && text) out[*name] = std::move(*text);
    }
    return out;
}

}  // namespace quoravin::routes::protocol::query
