// The input table of a Select (column names and rows of cells) and the readers that make it:
// JSON LINES and JSON DOCUMENT through a streaming reader straight into rows, CSV rows with
// their header, and the shape rules every table must meet before it is loaded. Pure functions,
// safe from any thread; a Table is a value owned by one execution.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/s3/select/cell.hpp"
#include "services/s3/select/csv.hpp"

namespace quoravin::services::s3::select {

inline constexpr std::size_t max_columns = 64;
inline constexpr std::size_t max_json_depth = 127;

struct Table {
    std::vector<std::string> columns;
    std::vector<Row> rows;
    // CSV input keeps its text cells compactly instead, from row `first_text_row` on.
    CsvArena text;
    std::size_t first_text_row = 0;
    std::size_t row_count() const { return rows.size() + text.rows() - first_text_row; }
};

enum class JsonType { Lines, Document };

// The rows of JSON input: each object a row, its members' names the columns in the order first
// met (members of one object in byte order), null where an object lacks a column. Throws
// "InvalidTextEncoding" (LINES input that is not UTF-8), "JSONParsingError" (a value that does
// not read, nesting past 127) or "InvalidDataType" (a row that is not an object).
Table json_table(std::string_view input, JsonType type);

// The table of CSV rows; `use_header` makes the first row the column names, `skip_header`
// drops it.
Table csv_table(CsvArena rows, bool use_header, bool skip_header);

// Completes the table's shape: at most 100,000 rows and 64 columns ("OverMaxRecordSize"), names
// "_1", "_2", … when it has none, as many names as the widest row, each 1 to 128 bytes and all
// different ("InvalidColumnIndex"). The width (at least 1) is the number of columns after it.
void shape(Table& table);

}  // namespace quoravin::services::s3::select
