/*
 * Turns request text into a table reference: text accepted as a table ARN is split into region and
 * name, and all other text is kept whole as a plain name, so parsing a reference never fails.
 */
#include "models/dynamodb/names.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::dynamodb::names {

std::optional<TableArn> TableArn::parse(std::string_view text) {
    const auto arn = aws::Arn::parse(text);
    if (!arn || arn->partition != aws::installation_partition || arn->service != "dynamodb" ||
        arn->region.empty()) {
        return std::nullopt;
    }
    constexpr std::string_view prefix = "table/";
    if (arn->resource.size() <= prefix.size() || !arn->resource.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view table = arn->resource.substr(prefix.size());
    // "table/Orders/index/ByDate" stops here, so TableRef::parse keeps such an ARN whole as a
    // name.
    if (table.find('/') != std::string_view::npos) return std::nullopt;
    return TableArn{Region(std::string(arn->region)), std::string(table)};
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
