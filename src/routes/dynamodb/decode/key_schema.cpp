/*
 * Decodes a list of key schema structures into records and returns broken rules as violations
 * beside the value. key_schema passes each structure to key_element, then judges the length of the
 * list, and members::all merges the two results. Violations of the list thus come before those of
 * its elements. The records are filled only if there are no violations at all.
 */
#include "routes/dynamodb/decode/key_schema.hpp"

#include <fmt/format.h>

#include <string>

namespace quoravin::routes::dynamodb::decode::table {

namespace key = models::dynamodb::key;
using members::gather;
using models::violations::Violations;

namespace {

// "KeySchemaElement(attributeName=…, keyType=…)" with the raw texts; anything but a string
// renders as null.
std::string rendered(const DynamoInput& element) {
    // Works on the JSON itself, so a missing attribute name can still be shown in the message
    // about the whole list.
    auto raw = [&](std::string_view name) -> std::string {
        const auto* value = element.find(name);
        return value != nullptr && value->is_string() ? value->get<std::string>() : "null";
    };
    return fmt::format("KeySchemaElement(attributeName={}, keyType={})", raw("AttributeName"),
                       raw("KeyType"));
}

}  // namespace

Checked<std::vector<KeySchemaElement>> key_schema(const DynamoInput& input, std::string_view member,
                                                  std::string_view path) {
    auto elements = input.structures(member, "KeySchemaElement");
    // A missing list ends here with a single violation, while an empty one goes on to the length
    // check.
    if (!elements) return {{}, {models::violations::null(path)}};
    std::vector<Checked<KeySchemaElement>> decoded;
    // Runs before the length check, so a wrong JSON type inside an element is thrown even when the
    // list is also too long. Paths count from 1: the element at index 0 of `keySchema` gets
    // `keySchema.1.member`.
    for (std::size_t n = 0; n < elements->size(); ++n) {
        decoded.push_back(key_element((*elements)[n], fmt::format("{}.{}.member", path, n + 1)));
    }
    Violations list;
    if (elements->empty()) {
        list.push_back(models::violations::violation(
            "[]", path, "Member must have length greater than or equal to 1"));
    } else if (elements->size() > 2) {
        std::vector<std::string> shown;
        for (const auto& element : *elements) shown.push_back(rendered(element));
        list.push_back(
            models::violations::violation(fmt::format("[{}]", fmt::join(shown, ", ")), path,
                                          "Member must have length less than or equal to 2"));
    }
    return members::all<KeySchemaElement>(std::move(list), std::move(decoded));
}

Checked<KeySchemaElement> key_element(const DynamoInput& element, std::string_view prefix) {
    auto name_text = element.text("AttributeName");
    Checked<KeySchemaElement> out;
    // Gathered before the key type, which fixes the order of the two violations.
    auto name = gather(out.violations,
                       members::attribute_name(name_text, fmt::format("{}.attributeName", prefix)));
    auto type_text = element.text("KeyType");
    auto type = gather(
        out.violations,
        members::required<key::KeyType>(type_text, fmt::format("{}.keyType", prefix),
                                        {"HASH", "RANGE"}, models::dynamodb::parse<key::KeyType>));
    if (out.ok()) out.value = KeySchemaElement{std::move(name), type};
    return out;
}

}  // namespace quoravin::routes::dynamodb::decode::table
