#include "routes/dynamodb/items.hpp"

#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/items.hpp"
#include "routes/dynamodb/decode/reads.hpp"
#include "routes/dynamodb/encode/item.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/items/component.hpp"

namespace quoravin::routes::dynamodb::items {

using nlohmann::json;
namespace model_items = models::dynamodb::items;

ItemsEndpoint::ItemsEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service)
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

services::dynamodb::DynamoDbComponents& ItemsEndpoint::service(std::string_view operation) const {
    if (!service_) throw not_implemented(operation);
    return *service_;
}

services::dynamodb::Items& ItemsEndpoint::items(std::string_view operation) const {
    return service(operation).items();
}

namespace {

using Operation = LinkOperation<ItemsEndpoint>;

// Each operation decodes its whole input before it asks for the service.
// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
    {"GetItem", true,
     [](const ItemsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::items::get_item(input);
         return encode::item::read(
             link.items(operation).get_item(request.region, std::move(decoded)));
     }},
    {"PutItem", false,
     [](const ItemsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::items::put_item(input);
         return reply(link.items(operation).put_item(request.region, std::move(decoded)));
     }},
    {"UpdateItem", false,
     [](const ItemsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::items::update_item(input);
         return reply(link.items(operation).update_item(request.region, std::move(decoded)));
     }},
    {"DeleteItem", false,
     [](const ItemsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::items::delete_item(input);
         return reply(link.items(operation).delete_item(request.region, std::move(decoded)));
     }},
    {"Query", true,
     [](const ItemsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::reads::query(input);
         return encode::item::page(
             link.items(operation).query(request.region, std::move(decoded)));
     }},
    {"Scan", true,
     [](const ItemsEndpoint& link, std::string_view operation, const AwsRequest& request,
        const decode::DynamoInput& input) {
         auto decoded = decode::reads::scan(input);
         return encode::item::page(
             link.items(operation).scan(request.region, std::move(decoded)));
     }},
});
// clang-format on

}  // namespace

std::optional<json> ItemsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                         const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::items
