#include "routes/dynamodb/decode/items.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/members.hpp"
#include "routes/dynamodb/decode/names.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace quoravin::routes::dynamodb::decode::items {

namespace conditions = models::dynamodb::conditions;
namespace messages = models::dynamodb::messages;
using models::dynamodb::items::ReturnValues;
using models::violations::Violations;

namespace {

// The words of each return member, in the order AWS lists them in its enumeration message.
const std::vector<std::string_view> return_values_words{"ALL_NEW", "UPDATED_OLD", "ALL_OLD",
                                                        "NONE", "UPDATED_NEW"};

// The parts every write decodes before its guard: the table, the item or key map (required,
// under `member`), the return settings and ReturnValuesOnConditionCheckFailure; the
// violations are reported together.
struct WriteHead {
    models::dynamodb::TableRef table;
    const nlohmann::json* map = nullptr;
    WriteReturns returns;
    bool return_old = false;
};

WriteHead write_head(const DynamoInput& input, std::string_view member, std::string_view path) {
    WriteHead head;
    head.table = names::table_ref(input);
    Violations found;
    head.map = input.map(member);
    if (head.map == nullptr) found.push_back(models::violations::null(path));
    auto returns = write_returns(input);
    if (auto* broken = std::get_if<Violations>(&returns)) {
        models::violations::add(found, std::move(*broken));
    } else {
        head.returns = std::get<WriteReturns>(returns);
    }
    auto on_failure = expressions::on_failure(input);
    models::violations::add(found, std::move(on_failure.violations));
    models::violations::reject(found);
    head.return_old = on_failure.return_old;
    return head;
}

}  // namespace

std::variant<WriteReturns, Violations> write_returns(const DynamoInput& input) {
    const std::optional<std::string> values = input.text("ReturnValues");
    Violations found;
    WriteReturns out;
    if (values) {
        if (auto parsed = models::dynamodb::parse<ReturnValues>(*values)) {
            out.values = *parsed;
        } else {
            models::violations::add(found, models::violations::enumerated(*values, "returnValues",
                                                                          return_values_words));
        }
    }
    out.capacity = members::return_capacity(input, found);
    out.collection_metrics = members::return_metrics(input, found);
    if (!found.empty()) return found;
    return out;
}

PutItem put_item(const DynamoInput& input) {
    WriteHead head = write_head(input, "Item", "item");
    auto guard = expressions::write_guard(input, conditions::parameters::put_item, head.return_old);
    return PutItem{std::move(head.table), value::item(*head.map), std::move(guard), head.returns};
}

DeleteItem delete_item(const DynamoInput& input) {
    WriteHead head = write_head(input, "Key", "key");
    auto guard =
        expressions::write_guard(input, conditions::parameters::delete_item, head.return_old);
    return DeleteItem{std::move(head.table), value::item(*head.map), std::move(guard),
                      head.returns};
}

UpdateItem update_item(const DynamoInput& input) {
    WriteHead head = write_head(input, "Key", "key");
    auto guard =
        expressions::write_guard(input, conditions::parameters::update_item, head.return_old);
    auto update = expressions::item_update(input);
    return UpdateItem{std::move(update), std::move(head.table), value::item(*head.map),
                      std::move(guard), head.returns};
}

GetItem get_item(const DynamoInput& input) {
    GetItem out;
    out.table = names::table_ref(input);
    Violations found;
    const nlohmann::json* key = input.map("Key");
    if (key == nullptr) found.push_back(models::violations::null("key"));
    std::optional<std::vector<std::string>> attributes = input.strings("AttributesToGet");
    Violations capacity_found;
    out.capacity = members::return_capacity(input, capacity_found);
    if (attributes && attributes->empty()) {
        found.push_back(models::violations::violation(
            "[]", "attributesToGet", "Member must have length greater than or equal to 1"));
    }
    models::violations::add(found, std::move(capacity_found));
    models::violations::reject(found);
    out.attributes = expressions::substitutions(input, conditions::parameters::get_item);
    std::optional<std::vector<AttributeName>> names;
    if (attributes) names = members::distinct_names(*attributes);
    out.key = value::item(*key);
    out.consistent_read = input.boolean("ConsistentRead").value_or(false);
    out.projection = expressions::read_projection(input, std::move(names));
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::items
