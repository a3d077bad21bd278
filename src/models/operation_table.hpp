// The one shape of a service's operation dispatch: a table of rows, each an operation's name,
// whether it only reads, its handler and what else the service's dispatch reads of it (`terms`:
// what the reply waits for in the change log, what the call finds before it runs …). Built at
// compile time; looking a name up is a hash of the name and, mostly, one comparison, without
// allocating. Constant data, safe from any thread.
#pragma once

#include <array>
#include <bit>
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
// byte): an open-addressed hash of at most half-full slots, so that a lookup costs a few
// arithmetic steps and, mostly, one comparison, whatever the table's size.
template <class Row, std::size_t N>
class Table {
  public:
    static_assert(N > 0 && N <= 0x7fff);

    constexpr explicit Table(const std::array<Row, N>& rows) : rows_(rows) {
        for (std::size_t i = 0; i < N; ++i) {
            auto slot = first_slot(rows_[i].name);
            while (slots_[slot] != 0) {
                if (rows_[slots_[slot] - 1].name == rows_[i].name) detail::name_listed_twice();
                slot = (slot + 1) & mask;
            }
            slots_[slot] = static_cast<std::uint16_t>(i + 1);
        }
    }

    // The row named `name`; null for a name the table does not list.
    constexpr const Row* find(std::string_view name) const {
        for (auto slot = first_slot(name);; slot = (slot + 1) & mask) {
            const auto taken = slots_[slot];
            if (taken == 0) return nullptr;
            if (rows_[taken - 1].name == name) return &rows_[taken - 1];
        }
    }

    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return rows_.begin(); }
    constexpr auto end() const { return rows_.end(); }
    constexpr std::span<const Row> rows() const { return rows_; }

  private:
    static constexpr std::size_t slot_count = std::bit_ceil(2 * N);
    static constexpr std::size_t mask = slot_count - 1;

    // From the length and a few bytes of the name: operation names differ there, and a name
    // that shares them with another costs only one more comparison.
    static constexpr std::size_t first_slot(std::string_view name) {
        const std::size_t size = name.size();
        std::uint64_t mixed = size;
        if (size > 0) {
            mixed = mixed * 131 + static_cast<unsigned char>(name[0]);
            mixed = mixed * 131 + static_cast<unsigned char>(name[size / 2]);
            mixed = mixed * 131 + static_cast<unsigned char>(name[size - 1]);
            mixed = mixed * 131 + static_cast<unsigned char>(name[size / 3]);
            mixed = mixed * 131 + static_cast<unsigned char>(name[size * 2 / 3]);
        }
        return static_cast<std::size_t>((mixed * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
    }

    std::array<Row, N> rows_;
    std::array<std::uint16_t, slot_count> slots_{};  // a row's index + 1; 0: free
};

// A table of `rows`, as written: `constexpr auto operations = table<Row>({{"Name", …}, …});`.
template <class Row, std::size_t N>
constexpr Table<Row, N> table(Row (&&rows)[N]) {
    return Table<Row, N>(std::to_array(std::move(rows)));
}

// Whether `names` holds `name`.
template <std::size_t N>
constexpr bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const auto each : names) {
        if (each == name) return true;
    }
    return false;
}

// Whether `table` has a row named as each of `named` (anything with a `name`: the rules of a
// path table, say), compared row by row: a lookup's null pointer does not fold as a constant
// under the sanitizers.
template <class Row, std::size_t N, class Named>
constexpr bool names_each(const Table<Row, N>& table, const Named& named) {
    for (const auto& item : named) {
        bool found = false;
        for (const auto& row : table.rows()) found = found || row.name == item.name;
        if (!found) return false;
    }
    return true;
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
