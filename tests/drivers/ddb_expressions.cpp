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

#include "models/base64.hpp"
#include "models/dynamodb/value.hpp"
#include "models/error.hpp"
#include "services/dynamodb/expression/parse.hpp"

namespace {

namespace value = quoravin::models::dynamodb::value;
namespace expression = quoravin::services::dynamodb::expression;
using quoravin::models::dynamodb::Number;

Number number(const std::string& text) {
    const auto parsed = Number::parse(text);
    if (const auto* result = std::get_if<Number>(&parsed)) return *result;
    throw std::runtime_error("not a number: " + text);
}

std::string bytes(const std::string& text) {
    auto decoded = quoravin::models::base64::decode(text);
    if (!decoded) throw std::runtime_error("not base64: " + text);
    return *decoded;
}

// Enough of the DynamoDB JSON form for test input; the request layer has the real decoder.
value::AttributeValue decoded(const nlohmann::json& json) {
    if (!json.is_object() || json.size() != 1)
        throw std::runtime_error("not a value: " + json.dump());
    const std::string tag = json.begin().key();
    const nlohmann::json& body = json.begin().value();
    if (tag == "S") return value::S{body.get<std::string>()};
    if (tag == "N") return value::N{number(body.get<std::string>())};
    if (tag == "B") return value::B{bytes(body.get<std::string>())};
    if (tag == "BOOL") return value::Bool{body.get<bool>()};
    if (tag == "NULL") return value::Null{};
    if (tag == "L") {
        value::L list;
        for (const auto& element : body) list.value.push_back(decoded(element));
        return list;
    }
    if (tag == "M") {
        value::M map;
        for (const auto& [name, member] : body.items()) map.value.emplace(name, decoded(member));
        return map;
    }
    if (tag == "SS") {
        value::SS set;
        for (const auto& element : body) set.value.insert(element.get<std::string>());
        return set;
    }
    if (tag == "NS") {
        value::NS set;
        for (const auto& element : body) set.value.insert(number(element.get<std::string>()));
        return set;
    }
    if (tag == "BS") {
        value::BS set;
        for (const auto& element : body) set.value.insert(bytes(element.get<std::string>()));
        return set;
    }
    throw std::runtime_error("unknown type tag: " + tag);
}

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
    std::map<std::string, std::string> names;
    std::map<std::string, value::AttributeValue> values;
    if (argc == 4) {
        const nlohmann::json input = nlohmann::json::parse(argv[3]);
        if (input.contains("ExpressionAttributeNames")) {
            names = input["ExpressionAttributeNames"].get<std::map<std::string, std::string>>();
        }
        if (input.contains("ExpressionAttributeValues")) {
            for (const auto& [key, json] : input["ExpressionAttributeValues"].items()) {
                values.emplace(key, decoded(json));
            }
        }
    }
    const expression::Substitutions substitutions =
        expression::Substitutions::of(std::move(names), std::move(values));
    nlohmann::json out;
    try {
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
