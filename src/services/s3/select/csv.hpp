// The CSV reader of S3 Select: one-character settings, the records a scan range selects and the
// rows of text cells that the request's delimiters, quote and comment character make of a text.
// Works on valid UTF-8 and compares whole characters. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::s3::select {

inline constexpr std::size_t max_cell_bytes = 1'048'576;
inline constexpr std::size_t max_row_cells = 64;
inline constexpr std::size_t max_rows = 100'000;

using CsvRow = std::vector<std::string>;

struct CsvGrammar {
    char32_t field = U',';
    char32_t quote = U'"';
    char32_t record = U'\n';
    char32_t comment = U'#';
    bool quoted_records = false;  // AllowQuotedRecordDelimiter
};

// The one character of a setting, `fallback` when empty. Throws "InvalidRequest" for any other
// text (two characters, a character and a space …).
char32_t one_char(std::string_view setting, char32_t fallback);

// The records whose first byte lies in [start, end] (inclusive), each whole with its delimiter,
// in the order of the text. Never fails.
std::string scan_csv(std::string_view text, char32_t record, char32_t quote, std::uint64_t start,
                     std::uint64_t end);

// The same rows held compactly: the bytes of every cell in one buffer and where each cell and
// row ends, so that the widest table the limits allow takes little more than its text.
struct CsvArena {
    std::string bytes;
    std::vector<std::uint32_t> cell_ends;  // one past each cell's bytes
    std::vector<std::uint32_t> row_ends;   // one past each row's cells
    std::size_t rows() const { return row_ends.size(); }
    std::size_t cells(std::size_t row) const;
    std::string_view cell(std::size_t row, std::size_t index) const;
};

// The rows of `text`. Throws "CSVParsingError" (a quote left open, a quoted record delimiter
// where none is allowed) or "OverMaxRecordSize" (a cell over 1 MiB, a row over 64 cells, more
// than 100,000 rows).
std::vector<CsvRow> csv_rows(std::string_view text, const CsvGrammar& grammar);
// `csv_rows` into a CsvArena; the same refusals.
CsvArena csv_arena(std::string_view text, const CsvGrammar& grammar);

}  // namespace quoravin::services::s3::select
