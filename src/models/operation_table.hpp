// The one shape of a service's operation dispatch: a table of rows, each an operation's name,
// whether it only reads, its handler and what else the service's dispatch reads of it (`terms`:
// what the reply waits for in the change log, what the call finds before it runs …). Built at
// compile time; looking a name up is a binary search over the rows, without allocating. Constant
// data, safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quoravin::models::operation_table {

// The terms of a service whose dispatch needs nothing beyond the handler.
struct NoTerms {};

template <class Handler, class Terms = NoTerms>
struct Operation {
    std::string_view name;
    bool read_only = false;
    Handler handler = nullptr;
    Terms terms{};
};

namespace detail {
// Reached only while building a table at compile time: a name listed twice.
inline void name_listed_twice() {}
}  // namespace detail

// The rows in the order they were written, with an index of them by name (compared byte for
// byte).
template <class Row, std::size_t N>
class Table {
  public:
    static_assert(N > 0 && N <= UINT16_MAX);

    constexpr explicit Table(const std::array<Row, N>& rows) : rows_(rows) {
        for (std::size_t i = 0; i < N; ++i) by_name_[i] = static_cast<std::uint16_t>(i);
        std::sort(by_name_.begin(), by_name_.end(), [&](std::uint16_t a, std::uint16_t b) {
            return rows_[a].name < rows_[b].name;
        });
        for (std::size_t i = 1; i < N; ++i) {
            if (rows_[by_name_[i - 1]].name == rows_[by_name_[i]].name) {
                detail::name_listed_twice();
            }
        }
    }

    // The row named `name`; null for a name the table does not list.
    constexpr const Row* find(std::string_view name) const {
        const auto found = std::lower_bound(
            by_name_.begin(), by_name_.end(), name,
            [&](std::uint16_t index, std::string_view wanted) { return rows_[index].name < wanted; });
        if (found == by_name_.end() || rows_[*found].name != name) return nullptr;
        return &rows_[*found];
    }

    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return rows_.begin(); }
    constexpr auto end() const { return rows_.end(); }
    constexpr std::span<const Row> rows() const { return rows_; }

  private:
    std::array<Row, N> rows_;
    std::array<std::uint16_t, N> by_name_{};
};

// A table of `rows`, as written: `constexpr auto operations = table<Row>({{"Name", …}, …});`.
template <class Row, std::size_t N>
constexpr Table<Row, N> table(Row (&&rows)[N]) {
    return Table<Row, N>(std::to_array(std::move(rows)));
}

// Whether `table` lists exactly the operations `names` lists (in any order): a request layer's
// table against its `operations.hpp`, from which the operation inventory is generated.
template <class Row, std::size_t N, std::size_t M>
constexpr bool lists_exactly(const Table<Row, N>& table,
                             const std::array<std::string_view, M>& names) {
    if (N != M) return false;
    for (const auto name : names) {
        if (table.find(name) == nullptr) return false;
    }
    return true;
}

}  // namespace quoravin::models::operation_table
