/*
 * Compares two JSON values recursively. Numbers are settled first, by kind and sign; after that
 * the types must match, and arrays and objects are walked so that nested numbers meet the same
 * strict rule, which nlohmann's own == would not apply.
 */
#include "models/json_equal.hpp"

#include <cstddef>
#include <cstdint>

namespace quoravin::models {

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
        }
        // Integers: a negative one never equals an unsigned one.
        const bool a_negative =
            a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_negative =
            b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        // Signs are compared before values because -1 read as unsigned is 18446744073709551615 and
        // would equal that number.
        if (a_negative != b_negative) return false;
        return a_negative ? a.get<std::int64_t>() == b.get<std::int64_t>()
                          : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // Must follow the number branch: nlohmann gives signed and unsigned integers different types,
    // so equal ones would fail here.
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!json_equal(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        // Keys are unique, so with equal sizes, finding each member of a in b leaves b no extra
        // one.
        if (a.size() != b.size()) return false;
        for (auto member = a.begin(); member != a.end(); ++member) {
            const auto other = b.find(member.key());
            if (other == b.end() || !json_equal(member.value(), *other)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace quoravin::models
