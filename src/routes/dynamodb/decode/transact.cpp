/*
 * Turns the bodies of the two transaction calls, one for reads and one for writes, into records of
 * typed actions. The list is counted, and its violations are gathered with those of the
 * request-wide members and thrown together before an action is decoded. Actions follow in list
 * order, each throwing its own violations under a path with its position counted from 1, so the
 * first bad action hides the later ones. Nothing is kept between calls.
 */
#include "routes/dynamodb/decode/transact.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "models/dynamodb/messages.hpp"
#include "routes/dynamodb/decode/batches.hpp"
#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/names.hpp"

namespace quoravin::routes::dynamodb::decode::transact {

namespace messages = models::dynamodb::messages;
namespace parameters = models::dynamodb::conditions::parameters;
namespace transactions = models::dynamodb::transactions;

namespace {

// Inclusive: 100 actions pass, 101 are refused.
constexpr std::size_t transact_action_limit = 100;

// The list under "TransactItems": counted before any element is read, so an oversized list is
// refused without copying it.
std::optional<std::vector<DynamoInput>> transact_items(const DynamoInput& input,
                                                       std::string_view class_name,
                                                       Violations& found) {
    // A missing member, or one that is no array, is passed over here and left to structures()
    // below.
    const nlohmann::json* list = input.find("TransactItems");
    if (list != nullptr && list->is_array() && list->size() > transact_action_limit) {
        throw messages::batches::too_many_actions(class_name, list->size());
    }
    auto items = input.structures("TransactItems", class_name);
    // The list has at most 100 elements by now, so this can only add the violation for a missing
    // or an empty list.
    models::violations::add(found,
                            action_count(items.has_value(), items ? items->size() : 0, class_name));
    return items;
}

enum class Kind { ConditionCheck, Put, Delete, Update };

// member is the key in the request, path the spelling used in violation paths; they differ in the
// case of the first letter.
struct KindMember {
    Kind kind;
    std::string_view member;
    std::string_view path;
};

// The size is written out: raising the 4 without a new row would add an entry with an empty member
// name and the first Kind. A new kind also needs its case in the switch of action(), or operation
// keeps its initial value.
constexpr std::array<KindMember, 4> transact_kinds{{
    {Kind::ConditionCheck, "ConditionCheck", "conditionCheck"},
    {Kind::Put, "Put", "put"},
    {Kind::Delete, "Delete", "delete"},
    {Kind::Update, "Update", "update"},
}};

}  // namespace

// count matters only when present is true. From 1 to 100 there is no violation, 0 gives one that
// shows the list as "[]", and 101 throws instead of returning, so that error overrides whatever
// the caller has gathered.
Violations action_count(bool present, std::size_t count, std::string_view class_name) {
    if (!present) return {models::violations::null("transactItems")};
    if (count == 0) {
        return {models::violations::violation(
            "[]", "transactItems", "Member must have length greater than or equal to 1")};
    }
    if (count > transact_action_limit) throw messages::batches::too_many_actions(class_name, count);
    return {};
}

// Gives either a table or violations. With violations the value is just a default TableRef, so
// callers must reject them before using it. An ARN is tried first, and text that parses as one
// skips the name rules.
members::Checked<TableRef> action_table(const DynamoInput& action, std::string_view path) {
    const std::string member = std::string(path) + ".tableName";
    std::optional<std::string> name = action.text("TableName");
    if (!name) return {{}, {models::violations::null(member)}};
    if (auto arn = models::dynamodb::TableArn::parse(*name)) return {TableRef{std::move(*arn)}, {}};
    auto found = names::existing_name(*name, member);
    if (!found.empty()) return {{}, std::move(found)};
    return {TableRef{std::move(*name)}, {}};
}

TransactGetAction get(const DynamoInput& element, std::size_t position) {
    const std::string base = "transactItems." + std::to_string(position) + ".member.get";
    const auto object = element.structure("Get", "Get");
    if (!object) throw models::violations::error({models::violations::null(base)});
    auto table = action_table(*object, base);
    // Thrown before the key and projection are read, so a bad table name wins over errors in
    // those.
    models::violations::reject(table.violations);
    TransactGetAction out;
    out.table = std::move(table.value);
    out.attributes = expressions::substitutions(*object, parameters::transact_get);
    out.key = batches::item_member(*object, "Key", base + ".key");
    out.projection = expressions::read_projection(*object, std::nullopt);
    return out;
}

TransactGet transact_get(const DynamoInput& input) {
    Violations found;
    const auto items = transact_items(input, "TransactGetItem", found);
    TransactGet out;
    out.capacity = members::return_capacity(input, found);
    // Must come before items is dereferenced: a missing list has no value, but has left a
    // violation in found, which is thrown here.
    models::violations::reject(found);
    out.actions.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) out.actions.push_back(get((*items)[i], i + 1));
    return out;
}

TransactAction action(const DynamoInput& element, std::size_t position) {
    const KindMember* kind = nullptr;
    // Looks at all four names instead of stopping at the first match, since a second one must be
    // refused. An element with Put and Delete gets the same error as one with no action.
    for (const auto& candidate : transact_kinds) {
        if (!element.has(candidate.member)) continue;
        if (kind != nullptr) throw messages::batches::transact_action_kinds();
        kind = &candidate;
    }
    if (kind == nullptr) throw messages::batches::transact_action_kinds();
    const auto object = element.structure(kind->member, kind->member);
    const std::string base =
        "transactItems." + std::to_string(position) + ".member." + std::string(kind->path);
    auto table = action_table(*object, base);
    auto on_failure = expressions::on_failure(*object);
    // Both texts are read for each kind and before violations are thrown, so a wrong type in
    // either is reported ahead of a missing table name.
    std::optional<std::string> update = object->text("UpdateExpression");
    std::optional<std::string> condition = object->text("ConditionExpression");
    // Fixes the order of the message: table name, then the expression this kind requires, then the
    // return setting.
    Violations found = std::move(table.violations);
    if (kind->kind == Kind::Update && !update) {
        found.push_back(models::violations::null(base + ".updateExpression"));
    }
    if (kind->kind == Kind::ConditionCheck && !condition) {
        found.push_back(models::violations::null(base + ".conditionExpression"));
    }
    models::violations::add(found, std::move(on_failure.violations));
    models::violations::reject(found);

    TransactAction out;
    out.table = std::move(table.value);
    out.guard = expressions::write_guard(
        *object, kind->kind == Kind::Update ? parameters::transact_update : parameters::transact_write,
        on_failure.return_old);
    switch (kind->kind) {
        case Kind::Put:
            out.operation = transactions::PutAction{batches::item_member(*object, "Item", base + ".item")};
            break;
        case Kind::Delete:
            out.operation = transactions::DeleteAction{batches::item_member(*object, "Key", base + ".key")};
            break;
        case Kind::Update:
            // update has a value here, since an Update without an expression was rejected above.
            out.operation = transactions::UpdateAction{
                batches::item_member(*object, "Key", base + ".key"), std::move(*update)};
            break;
        case Kind::ConditionCheck:
            out.operation =
                transactions::ConditionCheckAction{batches::item_member(*object, "Key", base + ".key")};
            break;
    }
    return out;
}

TransactWrite transact_write(const DynamoInput& input) {
    Violations found;
    const auto items = transact_items(input, "TransactWriteItem", found);
    TransactWrite out;
    // Optional: an absent token gives no violation, an empty one breaks the minimum of 1, and one
    // of 37 characters the maximum of 36.
    out.token = input.text("ClientRequestToken");
    // The token's violations come after the list's, before the return settings'.
    if (out.token)
        models::violations::add(
            found, models::violations::length(*out.token, "clientRequestToken", 1, 36));
    out.capacity = members::return_capacity(input, found);
    out.collection_metrics = members::return_metrics(input, found);
    models::violations::reject(found);
    out.actions.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        out.actions.push_back(action((*items)[i], i + 1));
    }
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::transact
