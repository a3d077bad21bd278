// The legacy-member mode of the DynamoDB expression fuzzer: the fuzzed text stands as the JSON
// value of Expected, AttributeUpdates or KeyConditions in a request body; whatever decodes is
// translated into expression trees, which are copied and described. Refusals must be AwsErrors.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "routes/dynamodb/decode/expressions.hpp"
#include "routes/dynamodb/decode/legacy.hpp"
#include "services/dynamodb/legacy/legacy.hpp"

namespace quoravin::fuzzing {

// `member` 0 is Expected, 1 AttributeUpdates, 2 KeyConditions.
inline void fuzz_legacy_member(unsigned member, std::string_view text) {
    namespace decode = routes::dynamodb::decode;
    namespace legacy = services::dynamodb::legacy;
    using services::dynamodb::expression::ast::described;
    // The order must match the switch below, since both go by member % 3: a member of 5 picks
    // KeyConditions here and the default case there.
    static constexpr std::string_view names[] = {"Expected", "AttributeUpdates", "KeyConditions"};
    // The text is spliced in raw, so it can end its own value and add further members:
    // {},"ConditionalOperator":"OR" gives a body with two members.
    const std::string body =
        "{\"" + std::string(names[member % 3]) + "\":" + std::string(text) + "}";
    // No AwsError is caught in this function, from here or from the translations below, so the
    // caller has to catch refusals.
    const decode::DynamoInput input = decode::DynamoInput::parse(body);
    switch (member % 3) {
        case 0: {
            const auto guard =
                decode::expressions::write_guard(input, models::dynamodb::conditions::parameters::put_item, false);
            // This points into guard, which must stay alive while it is used; it is null when the
            // condition holds another kind of guard.
            const auto* expected =
                std::get_if<models::dynamodb::conditions::LegacyGuard>(&guard.condition);
            if (expected == nullptr) break;
            if (auto condition = legacy::expected_conditions(expected->expected, expected->op)) {
                const auto copy = *condition;
                (void)described(copy);
                (void)copy.paths();
            }
            break;
        }
        case 1: {
            const auto updates = decode::legacy::attribute_updates(input);
            if (!updates) break;
            const auto update = legacy::attribute_updates(*updates);
            (void)described(update);
            // Each decoded update must touch exactly one attribute of its own: updates of a and b
            // must give two touched entries. A dropped or merged one aborts, which no handler for
            // AwsError can swallow.
            if (update.touched().size() != updates->size()) std::abort();
            break;
        }
        default: {
            const auto conditions = decode::legacy::conditions(input, "KeyConditions", "keyConditions");
            if (!conditions) break;
            if (auto filter = legacy::filter_conditions(*conditions, models::dynamodb::conditions::ConditionalOperator::OR)) {
                (void)described(*filter);
            }
            (void)described(legacy::key_condition_tree(*conditions, "pk"));
            // The partition key has the same name as the "pk" given to key_condition_tree, and the
            // two keys differ in type.
            const models::dynamodb::key::KeySchema schema{
                {"pk", models::dynamodb::key::ScalarType::S},
                models::dynamodb::key::KeyElement{"sk", models::dynamodb::key::ScalarType::N}};
            (void)legacy::key_conditions(*conditions, schema);
            break;
        }
    }
}

}  // namespace quoravin::fuzzing
