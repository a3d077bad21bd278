// The words of an enumeration whose values count from 0 in the order of its words: one table
// that both directions read, a value's word and the value a word names. Pure templates; safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quoravin::models {

template <std::size_t N>
using EnumWords = std::array<std::string_view, N>;

// The word of `value`, one of the enumeration's values.
template <class E, std::size_t N>
constexpr std::string_view enum_word(const EnumWords<N>& words, E value) {
    return words[static_cast<std::size_t>(value)];
}

// The value whose word is `word`; none for another text.
template <class E, std::size_t N>
constexpr std::optional<E> enum_value(const EnumWords<N>& words, std::string_view word) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace quoravin::models
