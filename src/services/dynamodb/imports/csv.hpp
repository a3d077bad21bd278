// The CSV dialect of imports: rows read byte by byte (quoted fields may hold the delimiter and
// line breaks), a header row or HeaderList, and cells typed by the table's attribute
// definitions. Stateless functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dynamodb/imports.hpp"
#include "models/dynamodb/key.hpp"
#include "services/dynamodb/imports/record.hpp"

namespace quoravin::services::dynamodb::imports::csv {

using Definitions = std::vector<models::dynamodb::key::AttributeDefinition>;

// The rows of `text` under `delimiter`, empty lines dropped.
std::vector<std::vector<std::string>> rows(std::string_view text, char delimiter);

// One record per data row: invalid when its field count differs from the header's or a cell
// does not read as its column's declared type; empty cells are left out of the item.
std::vector<Record> records(std::string_view text, const std::optional<models::dynamodb::imports::CsvOptions>& options,
                            const Definitions& definitions);

// The cell as its column's type (N, B as strict base64, S for S and undefined columns); nothing
// when it does not read as that type.
std::optional<models::dynamodb::AttributeValue> typed(std::string_view column, std::string_view cell,
                                                      const Definitions& definitions);

}  // namespace quoravin::services::dynamodb::imports::csv
