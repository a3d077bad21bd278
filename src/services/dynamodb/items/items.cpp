#include "services/dynamodb/items/items.hpp"

#include <utility>

#include "services/dynamodb/dynamodb.hpp"

namespace quoravin::services::dynamodb {

namespace items {

guards::ParsedGuard guard(WriteGuard guard) {
    const auto substitutions = expression::Substitutions::of(std::move(guard.attributes.names),
                                                             std::move(guard.attributes.values));
    auto parsed = guards::ParsedGuard::parse(guard, substitutions);
    substitutions.all_used(parsed.references);
    return std::move(parsed.value);
}

}  // namespace items

namespace {
AwsError not_yet() { return AwsError("NotImplemented", "DynamoDB items are not stored yet", 501); }
}  // namespace

item_records::ReadOutcome DynamoDb::get_item(const Region&, item_records::GetItem) const {
    throw not_yet();
}
item_records::ReadOutcome DynamoDb::stored_item(const Region&, const TableRef&, const Item&, bool,
                                                ReturnCapacity) const {
    throw not_yet();
}
item_records::WriteResult DynamoDb::put_item(const Region&, item_records::PutItem) {
    throw not_yet();
}
item_records::WriteResult DynamoDb::put_guarded(const Region&, const TableRef&, Item,
                                                const guards::ParsedGuard&,
                                                const item_records::WriteReturns&) {
    throw not_yet();
}
item_records::WriteResult DynamoDb::delete_item(const Region&, item_records::DeleteItem) {
    throw not_yet();
}
item_records::WriteResult DynamoDb::delete_guarded(const Region&, const TableRef&, const Item&,
                                                   const guards::ParsedGuard&,
                                                   const item_records::WriteReturns&) {
    throw not_yet();
}
item_records::WriteResult DynamoDb::update_item(const Region&, item_records::UpdateItem) {
    throw not_yet();
}
item_records::WriteResult DynamoDb::update_guarded(const Region&, const TableRef&, const Item&,
                                                   const expression::ast::UpdateExpression&,
                                                   const guards::ParsedGuard&,
                                                   const item_records::WriteReturns&) {
    throw not_yet();
}

}  // namespace quoravin::services::dynamodb
