/*
 * Maps each kind of cell to the SQLite value it is bound as; the branch is chosen per type at
 * compile time, and a type without its own branch ends in the refusal.
 */
#include "services/s3/select/cell.hpp"

#include <cstdint>

#include "services/s3/select/refusal.hpp"

namespace quoravin::services::s3::select {

SqlValue sql_value(const Cell& cell) {
    return std::visit(
        [](const auto& value) -> SqlValue {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::monostate{};
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::int64_t{value ? 1 : 0};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return value;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // 9223372036854775807 still fits and stays exact; one more becomes a double, which
                // keeps only 53 significant bits.
                if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
                    return static_cast<std::int64_t>(value);
                }
                return static_cast<double>(value);
            } else if constexpr (std::is_same_v<T, double>) {
                return value;
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The view points into the cell's string, so the cell must outlive the result.
                return std::string_view(value);
            } else {
                throw refused("InvalidDataType");
            }
        },
        cell);
}

}  // namespace quoravin::services::s3::select
