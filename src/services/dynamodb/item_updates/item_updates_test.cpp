/*
 * Tests the table-free steps of UpdateItem: refusing key changes, the size limit and the choice of
 * returned attributes. Most updates come from expression text through `parsed`, so the real parser
 * decides section order and touched paths. Results are compared as text, with "none" for a null
 * item or an update that passes.
 */
#include "services/dynamodb/item_updates/item_updates.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::item_updates {
namespace {

namespace model = models::dynamodb;
namespace conditions = model::conditions;
using expression::Substitutions;

// Has both a hash and a range key, so that either name can be the one refused.
const KeySchema music{{"Artist", model::key::ScalarType::S},
                      model::key::KeyElement{"SongTitle", model::key::ScalarType::S}};

// Both values are supplied whatever the text uses; `parsed_update` itself does not run the check
// for unused placeholders.
ast::UpdateExpression parsed(std::string text, std::map<std::string, std::string> names = {}) {
    auto subs = Substitutions::of(std::move(names),
                                  {{":v", model::value::S{"x"}},
                                   {":n", model::value::N{model::Number::count(1)}}});
    return parsed_update(conditions::UpdateText{std::move(text)}, subs).value;
}

// Yields the message alone, or "none" when the update leaves the key attributes untouched.
std::string refusal(const ast::UpdateExpression& update) {
    return test_support::outcome_line([&] { keys_untouched(update, music); },
                                      {.form = "{message}", .passed = "none"});
}

TEST(DynamoItemUpdates, KeysUntouched) {
    const std::string prefix = "One or more parameter values were invalid: Cannot update attribute ";
    const std::string suffix = ". This attribute is part of the key";
    struct Case {
        ast::UpdateExpression update;
        std::string expected;
    };
    // Covers a name given through a placeholder, a path nested below a key attribute and the
    // legacy form, since each must come down to the same top-level name.
    const Case cases[] = {
        {parsed("SET #s = :v", {{"#s", "SongTitle"}}), prefix + "SongTitle" + suffix},
        {parsed("SET Artist.x = :v"), prefix + "Artist" + suffix},
        // Sections in the order SET, REMOVE, ADD, DELETE, whatever order the text has.
        {parsed("REMOVE Artist SET SongTitle = :v"), prefix + "SongTitle" + suffix},
        {parsed("ADD Plays :n"), "none"},
        {parsed_update(std::vector<conditions::AttributeUpdate>{
                           {"Artist", model::AttributeValue{model::value::S{"y"}},
                            conditions::UpdateAction::PUT}},
                       Substitutions{})
             .value,
         prefix + "Artist" + suffix},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.update), c.expected);
}

TEST(DynamoItemUpdates, SizeLimitAfterTheUpdate) {
    // The size counts names and values: pk and k make 3 bytes, d and x add 2, so the updated item
    // measures 5.
    const model::Item base{{"pk", model::value::S{"k"}}};
    const auto update = parsed("SET d = :v");
    const auto result = updated_item(update, base, 1000);
    EXPECT_EQ(result->bytes, 5u);
    // Exactly the limit passes, one byte less refuses.
    EXPECT_NO_THROW(updated_item(update, base, 5));
    // A call that returns normally reaches ADD_FAILURE, so a missing exception fails the test too.
    try {
        updated_item(update, base, 4);
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Item size to update has exceeded the maximum allowed size");
    }
}

TEST(DynamoItemUpdates, Returned) {
    // Neither a nor m is in the update's way by accident: one is removed, the other takes a nested
    // SET later.
    const auto old_item = std::make_shared<const model::Item>(model::Item{
        {"pk", model::value::S{"k"}}, {"a", model::value::S{"old"}}, {"m", model::value::M{}}});
    const auto remove_a = parsed("REMOVE a");
    const auto new_item = std::make_shared<const model::Item>(remove_a.apply(*old_item));
    // Prints a null item as "none", which keeps it distinct from an empty map.
    const auto json = [](const SharedItem& item) {
        return item ? model::value::to_json(*item).dump() : std::string("none");
    };
    // The attribute is gone from the new item, so nothing touched is left to return, while the old
    // item still has it.
    EXPECT_EQ(json(returned(old_item, new_item, remove_a, ReturnValues::UPDATED_NEW)), "none");
    EXPECT_EQ(json(returned(old_item, new_item, remove_a, ReturnValues::UPDATED_OLD)),
              R"({"a":{"S":"old"}})");
    // Compares pointers, so the ALL_ forms must hand back the very item given and not an equal
    // copy.
    EXPECT_EQ(returned(old_item, new_item, remove_a, ReturnValues::ALL_OLD), old_item);
    EXPECT_EQ(returned(old_item, new_item, remove_a, ReturnValues::ALL_NEW), new_item);
    EXPECT_EQ(json(returned(old_item, new_item, remove_a, ReturnValues::NONE)), "none");
    // With no item before the update there is nothing old to cut down.
    EXPECT_EQ(json(returned(nullptr, new_item, remove_a, ReturnValues::UPDATED_OLD)), "none");
    // A nested SET returns the whole top-level attribute.
    const auto nested = parsed("SET m.x = :v");
    const auto after = std::make_shared<const model::Item>(nested.apply(*old_item));
    EXPECT_EQ(json(returned(old_item, after, nested, ReturnValues::UPDATED_NEW)),
              R"({"m":{"M":{"x":{"S":"x"}}}})");
}

}  // namespace
}  // namespace quoravin::services::dynamodb::item_updates
