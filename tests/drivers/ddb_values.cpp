// Decodes one DynamoDB request body from standard input the way the request layer does and
// prints its "Item" member back as DynamoDB JSON: {"Item": {...}} or {"error": {"code",
// "message"}}. Lets tests compare the value model with another implementation's serializer.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "routes/dynamodb/decode/input.hpp"
#include "routes/dynamodb/decode/value.hpp"

namespace decode = quoravin::routes::dynamodb::decode;

int ddb_values_main(int argc, char**) {
    if (argc != 1) {
        std::cerr << "usage: ddb_values < BODY\n";
        return 2;
    }
    const std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    nlohmann::json out;
    try {
        const auto input = decode::DynamoInput::parse(body);
        const nlohmann::json* item = input.map("Item");
        out["Item"] = quoravin::models::dynamodb::value::to_json(
            item ? decode::value::item(*item) : quoravin::models::dynamodb::Item{});
    } catch (const quoravin::AwsError& error) {
        out["error"] = {{"code", error.code}, {"message", error.message}};
    }
    std::cout << out.dump() << "\n";
    return 0;
}
