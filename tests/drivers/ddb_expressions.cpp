// Parses one DynamoDB expression outside the server, for checking the grammars from another
// language: ddb_expressions MEMBER TEXT [SUBSTITUTIONS]. MEMBER is the request member that would
// hold the text (ConditionExpression, FilterExpression, KeyConditionExpression, UpdateExpression,
// ProjectionExpression); SUBSTITUTIONS is a JSON object with the optional members
// ExpressionAttributeNames and ExpressionAttributeValues, the values in DynamoDB JSON. Prints
// {"tree", "names", "values"} (the described tree and the placeholders it used) and, when some
// substitution went unused, "unused" with the message; or {"error": {"code", "message"}}.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "models/dynamodb/value.hpp"
#include "models/error.hpp"
#include "routes/dynamodb/decode/value.hpp"
#include "services/dynamodb/expression/parse.hpp"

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

}  // namespace

int ddb_expressions_main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: ddb_expressions MEMBER TEXT [SUBSTITUTIONS]\n";
        return 2;
    }
    const auto kind = kind_named(argv[1]);
    if (!kind) {
        std::cerr << "unknown expression member: " << argv[1] << "\n";
        return 2;
    }
    nlohmann::json out;
    try {
        std::map<std::string, std::string> names;
        std::map<std::string, value::AttributeValue> values;
        if (argc == 4) {
            const nlohmann::json input = nlohmann::json::parse(argv[3]);
            if (input.contains("ExpressionAttributeNames")) {
                names = input["ExpressionAttributeNames"].get<std::map<std::string, std::string>>();
            }
            if (input.contains("ExpressionAttributeValues")) {
                values = quoravin::routes::dynamodb::decode::value::item(
                    input["ExpressionAttributeValues"]);
            }
        }
        const expression::Substitutions substitutions =
            expression::Substitutions::of(std::move(names), std::move(values));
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
