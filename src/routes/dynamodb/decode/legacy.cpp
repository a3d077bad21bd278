/*
 * Turns maps from attribute name to legacy structure into lists of records, one record per entry.
 * The three list functions share decoded_entries, which fetches the entries and hands them one by
 * one to condition, attribute_update or expected_attribute. Errors are thrown, not collected, so
 * one bad entry ends the decoding and no partial list is returned. The order in which a decoder
 * reads its members therefore decides which error a request with several mistakes gets.
 */
#include "routes/dynamodb/decode/legacy.hpp"

#include <fmt/format.h>

#include "models/violations.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace quoravin::routes::dynamodb::decode::legacy {

using models::dynamodb::conditions::ComparisonOperator;
using models::dynamodb::conditions::UpdateAction;
using models::dynamodb::parse;

namespace {

// The order in which DynamoDB lists the comparison operators in its enumeration violation.
const std::vector<std::string_view>& comparison_words() {
    // Built on the first call and shared afterwards; the language makes that initialization
    // thread-safe. The order is visible to clients in the message text.
    static const std::vector<std::string_view> words{
        "IN", "NULL", "BETWEEN", "LT", "NOT_CONTAINS", "EQ", "GT",
        "NOT_NULL", "NE", "LE", "BEGINS_WITH", "GE", "CONTAINS"};
    return words;
}

// Reads the operator under `member_path`: the operator, or the one violation it breaks. A value
// that is not text is refused at once by the text converter.
struct ReadOperator {
    // Empty exactly when the word was refused, in which case `broken` says why.
    std::optional<ComparisonOperator> op;
    models::violations::Violations broken;
};

// Returns a refused word instead of throwing, because the callers differ: condition throws at
// once, expected_attribute waits until other members are decoded.
ReadOperator read_operator(const nlohmann::json& text, const std::string& member_path) {
    const std::string word = input::string(text);
    if (auto op = parse<ComparisonOperator>(word)) return {op, {}};
    return {std::nullopt, models::violations::enumerated(word, member_path, comparison_words())};
}

// Keeps a missing member (no value) apart from an empty map (an empty list). `decode` is called in
// the order of the entries, and the first one that throws hides errors in later ones.
template <typename Record, typename Decode>
std::optional<std::vector<Record>> decoded_entries(const DynamoInput& input, std::string_view member,
                                                   std::string_view class_name, Decode decode) {
    auto entries = input.entries(member, class_name);
    if (!entries) return std::nullopt;
    std::vector<Record> out;
    out.reserve(entries->size());
    for (const auto& [name, entry] : *entries) out.push_back(decode(name, entry));
    return out;
}

std::vector<value::AttributeValue> value_list(const nlohmann::json* list) {
    if (list == nullptr) return {};
    return value::list_of(*list);
}

}  // namespace

std::optional<std::vector<LegacyCondition>> conditions(const DynamoInput& input,
                                                       std::string_view member,
                                                       std::string_view label) {
    return decoded_entries<LegacyCondition>(
        input, member, "Condition",
        [label](const std::string& name, const DynamoInput& entry) {
            return condition(name, entry, label);
        });
}

LegacyCondition condition(const std::string& name, const DynamoInput& entry,
                          std::string_view label) {
    const std::string path = fmt::format("{}.{}.member.comparisonOperator", label, name);
    const nlohmann::json* text = entry.find("ComparisonOperator");
    // The operator is mandatory here, unlike in expected_attribute, and is settled before the
    // value list is touched.
    if (text == nullptr) throw models::violations::error({models::violations::null(path)});
    ReadOperator read = read_operator(*text, path);
    if (!read.op) throw models::violations::error(read.broken);
    // The value list comes last, so its errors show up only once the operator is known to be
    // valid. A missing list becomes an empty one.
    return LegacyCondition{name, *read.op, value_list(entry.find("AttributeValueList"))};
}

std::optional<std::vector<AttributeUpdate>> attribute_updates(const DynamoInput& input) {
    return decoded_entries<AttributeUpdate>(input, "AttributeUpdates", "AttributeValueUpdate",
                                            attribute_update);
}

AttributeUpdate attribute_update(const std::string& name, const DynamoInput& entry) {
    // PUT stands when the entry names no action, and the value stays empty when none is given.
    AttributeUpdate update{name, std::nullopt, UpdateAction::PUT};
    if (const nlohmann::json* action = entry.find("Action")) {
        const std::string word = input::string(*action);
        // The comparison is case-sensitive, so `put` falls through to the enumeration error.
        if (word == "PUT") {
            update.action = UpdateAction::PUT;
        } else if (word == "ADD") {
            update.action = UpdateAction::ADD;
        } else if (word == "DELETE") {
            update.action = UpdateAction::DELETE;
        } else {
            // Thrown before Value is read: an entry with action `put` and an empty Value reports
            // the action.
            throw models::violations::error(models::violations::enumerated(
                word, fmt::format("attributeUpdates.{}.member.action", name),
                {"ADD", "PUT", "DELETE"}));
        }
    }
    if (const nlohmann::json* given = entry.find("Value")) {
        update.value = value::attribute_value(*given, 0);
    }
    return update;
}

std::optional<std::vector<ExpectedAttribute>> expected(const DynamoInput& input) {
    return decoded_entries<ExpectedAttribute>(input, "Expected", "ExpectedAttributeValue",
                                              expected_attribute);
}

ExpectedAttribute expected_attribute(const std::string& name, const DynamoInput& entry) {
    // Starts with nothing set, so a member left out remains distinct from one given as false or as
    // an empty list.
    ExpectedAttribute out{name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // A bad operator word is reported only after Value and Exists decoded: their errors win.
    models::violations::Violations held;
    if (const nlohmann::json* text = entry.find("ComparisonOperator")) {
        ReadOperator read =
            read_operator(*text, fmt::format("expected.{}.member.comparisonOperator", name));
        // Left empty for a bad word; `held` is then not empty and the record never reaches the
        // caller.
        out.op = read.op;
        held = std::move(read.broken);
    }
    if (const nlohmann::json* given = entry.find("Value")) {
        out.value = value::attribute_value(*given, 0);
    }
    if (const nlohmann::json* exists = entry.find("Exists")) out.exists = input::boolean(*exists);
    // Has to stay between Exists and the value list. With the operator `XX` and a malformed value
    // list, the operator is reported; with `XX` and a malformed Value, the Value is.
    if (!held.empty()) throw models::violations::error(held);
    if (const nlohmann::json* list = entry.find("AttributeValueList")) {
        out.values = value::list_of(*list);
    }
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::legacy
