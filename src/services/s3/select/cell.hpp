// The values of a Select: a cell of the input table or of a result row (JSON's value model, a
// list or an object kept only as a marker, as they are refused when loaded) and the SQLite value
// a cell is bound as. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoravin::services::s3::select {

// A list or an object value of a JSON row.
struct Nested {
    bool operator==(const Nested&) const = default;
};

using Cell = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                          Nested>;
using Row = std::vector<Cell>;

// What is bound for a cell: NULL, an integer, a real or a text (viewing the cell's own text).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string_view>;

// The SQLite value of `cell`: a boolean as 0 or 1, an unsigned integer past the signed range
// and a float as a real. Throws "InvalidDataType" for a list or an object.
SqlValue sql_value(const Cell& cell);

}  // namespace quoravin::services::s3::select
