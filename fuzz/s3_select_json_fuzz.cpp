// Reads arbitrary bytes as JSON LINES and as a JSON DOCUMENT into a Select's input table.
// Refusals must be AwsErrors; a table must keep the column and row bounds, every row no wider
// than the columns.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"
#include "services/s3/select/table.hpp"

namespace s3select = quoravin::services::s3::select;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto type : {s3select::JsonType::Lines, s3select::JsonType::Document}) {
        try {
            auto table = s3select::json_table(text, type);
            if (table.columns.size() > s3select::max_columns) __builtin_trap();
            if (table.rows.size() > s3select::max_rows) __builtin_trap();
            for (const auto& row : table.rows) {
                if (row.size() > table.columns.size()) __builtin_trap();
            }
            s3select::shape(table);
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
