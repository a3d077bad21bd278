#include "models/dynamodb/names.hpp"

#include <array>

namespace quoravin::models::dynamodb::names {

std::optional<TableArn> TableArn::parse(std::string_view text) {
    // Six fields at most; the sixth keeps the rest of the text, colons included.
    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    while (true) {
        if (count == 5) {
            fields[count++] = text;
            break;
        }
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) {
            fields[count++] = text;
            break;
        }
        fields[count++] = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (count != 6) return std::nullopt;
    constexpr std::string_view prefix = "table/";
    const std::string_view resource = fields[5];
    if (resource.size() <= prefix.size() || resource.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const std::string_view table = resource.substr(prefix.size());
    if (table.find('/') != std::string_view::npos) return std::nullopt;
    if (fields[0] != "arn" || fields[1] != "aws" || fields[2] != "dynamodb" || fields[3].empty()) {
        return std::nullopt;
    }
    return TableArn{Region(std::string(fields[3])), std::string(table)};
}

TableRef TableRef::parse(std::string_view text) {
    if (auto arn = TableArn::parse(text)) return TableRef{std::move(*arn)};
    return TableRef{std::string(text)};
}

const TableName& TableRef::table() const {
    if (const auto* arn = std::get_if<TableArn>(&target)) return arn->table;
    return std::get<TableName>(target);
}

}  // namespace quoravin::models::dynamodb::names
