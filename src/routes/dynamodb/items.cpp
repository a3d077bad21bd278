#include "routes/dynamodb/items.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/items.hpp"
#include "routes/dynamodb/decode/reads.hpp"
#include "routes/dynamodb/encode/item.hpp"
#include "services/dynamodb/dynamodb.hpp"

namespace quoravin::routes::dynamodb::items {

using nlohmann::json;
namespace model_items = models::dynamodb::items;

ItemsEndpoint::ItemsEndpoint(std::shared_ptr<services::dynamodb::DynamoDb> service)
    : service_(std::move(service)) {}

AwsError write_error(WriteFailure failure) {
    if (auto* error = std::get_if<AwsError>(&failure)) return std::move(*error);
    const auto& failed = std::get<model_items::ConditionFailed>(failure);
    AwsError error = models::dynamodb::messages::conditional_check_failed();
    if (failed.item) {
        error.detail = json{{"Item", models::dynamodb::value::to_json(*failed.item)}};
    }
    return error;
}

json reply(WriteResult result) {
    if (auto* failed = std::get_if<model_items::ConditionFailed>(&result)) {
        throw write_error(std::move(*failed));
    }
    return encode::item::written(std::get<model_items::WriteOutcome>(result));
}

std::optional<json> ItemsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                         const decode::DynamoInput& input) const {
    if (operation == "GetItem") {
        auto decoded = decode::items::get_item(input);
        if (!service_) throw not_implemented(operation);
        return encode::item::read(service_->get_item(request.region, std::move(decoded)));
    }
    if (operation == "PutItem") {
        auto decoded = decode::items::put_item(input);
        if (!service_) throw not_implemented(operation);
        return reply(service_->put_item(request.region, std::move(decoded)));
    }
    if (operation == "UpdateItem") {
        auto decoded = decode::items::update_item(input);
        if (!service_) throw not_implemented(operation);
        return reply(service_->update_item(request.region, std::move(decoded)));
    }
    if (operation == "DeleteItem") {
        auto decoded = decode::items::delete_item(input);
        if (!service_) throw not_implemented(operation);
        return reply(service_->delete_item(request.region, std::move(decoded)));
    }
    if (operation == "Query") {
        auto decoded = decode::reads::query(input);
        if (!service_) throw not_implemented(operation);
        return encode::item::page(service_->query(request.region, std::move(decoded)));
    }
    if (operation == "Scan") {
        auto decoded = decode::reads::scan(input);
        if (!service_) throw not_implemented(operation);
        return encode::item::page(service_->scan(request.region, std::move(decoded)));
    }
    return std::nullopt;
}

}  // namespace quoravin::routes::dynamodb::items
