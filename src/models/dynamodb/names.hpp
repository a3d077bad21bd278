// Names of DynamoDB tables, indexes and attributes, and table references by name or ARN.
// Plain values; safe to share read-only between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/region.hpp"

namespace quoravin::models::dynamodb::names {

// Texts ordered and compared by their bytes (std::string compares as unsigned bytes). No rule is
// applied here: the request layer validates names before it builds them.
using AttributeName = std::string;
using TableName = std::string;
using IndexName = std::string;

// The region and table name of a table ARN (table_arn of a region, an account and a name); the
// account is not kept.
struct TableArn {
    Region region;
    TableName table;

    // Nothing unless the text has exactly six ":" fields (the sixth takes the rest), "arn",
    // "aws", "dynamodb", a non-empty region, and "table/" followed by a name without "/".
    static std::optional<TableArn> parse(std::string_view text);

    bool operator==(const TableArn&) const = default;
};

// A table named by plain name or by ARN.
struct TableRef {
    std::variant<TableName, TableArn> target;

    // The ARN form when TableArn::parse accepts the text, else the text as a name.
    static TableRef parse(std::string_view text);

    const TableArn* arn() const { return std::get_if<TableArn>(&target); }
    // The table name of either form.
    const TableName& table() const;

    bool operator==(const TableRef&) const = default;
};

}  // namespace quoravin::models::dynamodb::names

namespace quoravin::models::dynamodb {
using names::AttributeName;
using names::IndexName;
using names::TableArn;
using names::TableName;
using names::TableRef;
}  // namespace quoravin::models::dynamodb
