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
    : ServiceHandle(std::move(service)) {}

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

namespace {

using Operation = LinkOperation<ItemsEndpoint>;

using services::dynamodb::DynamoDbComponents;
using services::dynamodb::Items;
constexpr auto component = &DynamoDbComponents::items;

constexpr auto operations = models::operation_table::table<Operation>({
    {"GetItem", true, relay<decode::items::get_item, component, &Items::get_item, encode::item::read>},
    {"PutItem", false, relay<decode::items::put_item, component, &Items::put_item, reply>},
    {"UpdateItem", false, relay<decode::items::update_item, component, &Items::update_item, reply>},
    {"DeleteItem", false, relay<decode::items::delete_item, component, &Items::delete_item, reply>},
    {"Query", true, relay<decode::reads::query, component, &Items::query, encode::item::page>},
    {"Scan", true, relay<decode::reads::scan, component, &Items::scan, encode::item::page>},
});


}  // namespace

std::optional<json> ItemsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                         const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::items
