// Parses one DynamoDB expression outside the server, for checking the grammars from another
// language: ddb_expressions MEMBER TEXT [SUBSTITUTIONS]. MEMBER is the request member that would
// hold the text (ConditionExpression, FilterExpression, KeyConditionExpression, UpdateExpression,
// ProjectionExpression); SUBSTITUTIONS is a JSON object with the optional members
// ExpressionAttributeNames and ExpressionAttributeValues, the values in DynamoDB JSON. Prints
// {"tree", "names", "values"} (the described tree and the placeholders it used) and, when some
// substitution went unused, "unused" with the message; or {"error": {"code", "message"}}.
//
// ddb_expressions evaluate TEXT SUBSTITUTIONS ITEM parses a ConditionExpression and prints
// {"matches": bool} for the item (DynamoDB JSON); ddb_expressions apply TEXT SUBSTITUTIONS ITEM
// applies an UpdateExpression and prints {"item": the new item}. Both print {"error": ...} on a
// refusal.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "models/dynamodb/value.hpp"
#include "models/error.hpp"
#include "routes/dynamodb/decode/value.hpp"
#include "services/dynamodb/expression/parse.hpp"
#include "services/dynamodb/expression/parser/condition.hpp"
#include "services/dynamodb/expression/parser/update.hpp"

namespace {

namespace value = quoravin::models::dynamodb::value;
namespace expression = quoravin::services::dynamodb::expression;

std::optional<expression::parser::ExpressionKind> kind_named(std::string_view member) {
    using Kind = expression::parser::ExpressionKind;
    for (const Kind kind :
         {Kind::Condition, Kind::Filter, Kind::KeyCondition, Kind::Update, Kind::Projection}) {
        if (expression::parser::member_name(kind) == member) return kind;
    }
    return std::nullopt;
}

expression::Substitutions substitutions_of(const nlohmann::json& input) {
    std::map<std::string, std::string> names;
    std::map<std::string, value::AttributeValue> values;
    if (input.contains("ExpressionAttributeNames")) {
        names = input["ExpressionAttributeNames"].get<std::map<std::string, std::string>>();
    }
    if (input.contains("ExpressionAttributeValues")) {
        values =
            quoravin::routes::dynamodb::decode::value::item(input["ExpressionAttributeValues"]);
    }
    return expression::Substitutions::of(std::move(names), std::move(values));
}

// The evaluate and apply modes: one expression against one item.
int item_mode(std::string_view mode, const char* text, const char* substitutions_text,
              const char* item_text) {
    nlohmann::json out;
    try {
        const auto substitutions = substitutions_of(nlohmann::json::parse(substitutions_text));
        const value::Item item =
            quoravin::routes::dynamodb::decode::value::item(nlohmann::json::parse(item_text));
        if (mode == "evaluate") {
            const auto parsed = expression::parser::condition(
                expression::parser::ExpressionKind::Condition, text, substitutions);
            out["matches"] = parsed.value.matches(item);
        } else {
            const auto parsed = expression::parser::update(text, substitutions);
            out["item"] = value::to_json(parsed.value.apply(item));
        }
    } catch (const quoravin::AwsError& error) {
        out["error"] = {{"code", error.code}, {"message", error.message}};
    }
    std::cout << out.dump() << "\n";
    return 0;
}

}  // namespace

int ddb_expressions_main(int argc, char** argv) {
    if (argc == 5 &&
        (std::string_view(argv[1]) == "evaluate" || std::string_view(argv[1]) == "apply")) {
        return item_mode(argv[1], argv[2], argv[3], argv[4]);
    }
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: ddb_expressions MEMBER TEXT [SUBSTITUTIONS]\n"
                     "       ddb_expressions evaluate|apply TEXT SUBSTITUTIONS ITEM\n";
        return 2;
    }
    const auto kind = kind_named(argv[1]);
    if (!kind) {
        std::cerr << "unknown expression member: " << argv[1] << "\n";
        return 2;
    }
    nlohmann::json out;
    try {
        const expression::Substitutions substitutions =
            substitutions_of(argc == 4 ? nlohmann::json::parse(argv[3]) : nlohmann::json::object());
        const auto parsed = expression::parse_described(*kind, argv[2], substitutions);
        out["tree"] = parsed.value;
        out["names"] = parsed.references.names;
        out["values"] = parsed.references.values;
        try {
            substitutions.all_used(parsed.references);
        } catch (const quoravin::AwsError& error) {
            out["unused"] = error.message;
        }
    } catch (const quoravin::AwsError& error) {
        out["error"] = {{"code", error.code}, {"message", error.message}};
    }
    std::cout << out.dump() << "\n";
    return 0;
}
