/*
 * Reads the request members that name a table or resource and applies the name rules. Two failure
 * styles meet here: a missing member throws at once, while broken rules are gathered into a
 * Violations list so one reply can report several together. pattern and existing_name return that
 * list to their caller; created_table_name and table_ref pass theirs to reject, which throws when
 * it holds anything.
 */
#include "routes/dynamodb/decode/names.hpp"

#include <fmt/format.h>

namespace quoravin::routes::dynamodb::decode::names {

namespace {

constexpr std::string_view name_pattern = "[a-zA-Z0-9_.-]+";

// Spelled-out ASCII ranges keep the test independent of the locale. The bytes of a UTF-8 letter
// such as é match none of them, whether char is signed or not.
bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-';
}

// A present TableName as text; missing is the required-parameter error.
std::string table_name(const DynamoInput& input) {
    auto text = input.text("TableName");
    if (!text) throw required("TableName");
    return std::move(*text);
}

}  // namespace

Violations pattern(std::string_view name, std::string_view member) {
    bool good = !name.empty();
    // A byte outside ASCII is part of a character outside the set.
    for (char c : name) {
        if (!allowed(c)) {
            good = false;
            // One bad character settles it; stopping here changes nothing in the result, which
            // carries a single violation for the whole name.
            break;
        }
    }
    if (good) return {};
    return {models::violations::violation(
        name, member,
        fmt::format("Member must satisfy regular expression pattern: {}", name_pattern))};
}

Violations existing_name(std::string_view name, std::string_view member) {
    // An empty name would fail the pattern as well. Returning here keeps the reply to the one
    // length violation.
    if (name.empty()) return models::violations::length(name, member, 1, 255);
    auto out = pattern(name, member);
    // With a minimum of 0 this can add just the upper-bound violation. A 300-character name
    // containing a space therefore gets two entries, pattern first.
    models::violations::add(out, models::violations::length(name, member, 0, 255));
    return out;
}

std::string created_table_name(const DynamoInput& input) {
    auto name = table_name(input);
    // Unlike existing_name there is no early return for an empty name, so "" yields both the
    // pattern violation and the minimum of 3, in that order.
    auto found = pattern(name, "tableName");
    models::violations::add(found, models::violations::length(name, "tableName", 3, 255));
    models::violations::reject(found);
    return name;
}

TableRef table_ref(const DynamoInput& input) {
    auto name = table_name(input);
    // The ARN is tried before the name rules because its ':' and '/' lie outside the allowed set.
    // Text that does not parse as a table ARN falls through and is judged as a plain name.
    if (auto arn = models::dynamodb::TableArn::parse(name)) return TableRef{std::move(*arn)};
    models::violations::reject(existing_name(name, "tableName"));
    return TableRef{std::move(name)};
}

std::string tagged_arn(const DynamoInput& input) {
    auto text = input.text("ResourceArn");
    if (!text) throw AwsError("ValidationException", "Invalid TableArn", 400);
    return std::move(*text);
}

std::string member(const DynamoInput& input, std::string_view name, std::string_view path) {
    auto text = input.text(name);
    if (!text) throw models::violations::error({models::violations::null(path)});
    return std::move(*text);
}

AwsError required(std::string_view member) {
    return AwsError("ValidationException",
                    fmt::format("The parameter '{}' is required but was not present in the request",
                                member),
                    400);
}

}  // namespace quoravin::routes::dynamodb::decode::names
