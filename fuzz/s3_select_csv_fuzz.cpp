// Splits arbitrary UTF-8 into CSV rows and cuts scan ranges out of it; the first bytes pick the
// delimiters, the quote, the comment character, the quoted-record flag and the range. Refusals
// must be AwsErrors; rows must keep the cell and row bounds, their compact form must hold the
// same cells, and a range must be a piece of text made of whole records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/s3/select/csv.hpp"

namespace s3select = quoravin::services::s3::select;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    static constexpr char32_t specials[] = {U',', U'\n', U'"', U'\'', U'#', U'|', U'\r', U'é'};
    s3select::CsvGrammar grammar;
    grammar.field = specials[data[0] & 7];
    grammar.record = specials[data[1] & 7];
    grammar.quote = specials[data[2] & 7];
    grammar.comment = specials[data[3] & 7];
    grammar.quoted_records = (data[3] & 8) != 0;
    const std::uint64_t start = data[4];
    const std::uint64_t end = start + data[5];
    const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
    if (!quoravin::models::utf8::valid(text)) return 0;

    const auto ranged = s3select::scan_csv(text, grammar.record, grammar.quote, start, end);
    if (ranged.size() > text.size() || text.find(ranged) == std::string_view::npos) {
        __builtin_trap();
    }
    for (const auto piece : {text, std::string_view(ranged)}) {
        try {
            const auto rows = s3select::csv_rows(piece, grammar);
            // The compact form holds the same rows.
            const auto arena = s3select::csv_arena(piece, grammar);
            if (arena.rows() != rows.size()) __builtin_trap();
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (arena.cells(r) != rows[r].size()) __builtin_trap();
                for (std::size_t i = 0; i < rows[r].size(); ++i) {
                    if (arena.cell(r, i) != rows[r][i]) __builtin_trap();
                }
            }
            if (rows.size() > s3select::max_rows) __builtin_trap();
            for (const auto& row : rows) {
                if (row.size() > s3select::max_row_cells + 1) __builtin_trap();
                for (const auto& cell : row) {
                    if (cell.size() > s3select::max_cell_bytes) __builtin_trap();
                    if (!quoravin::models::utf8::valid(cell)) __builtin_trap();
                }
            }
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
