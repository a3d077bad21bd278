#include "models/dynamodb/reserved.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace quoravin::models::dynamodb::reserved {

namespace {

// Kept in byte order for binary search.
constexpr std::array<std::string_view, 573> words = {
#include "models/dynamodb/reserved_words.inc"
};

}  // namespace

bool is_reserved(std::string_view word) {
    // No reserved word is longer than this; longer words are not reserved.
    constexpr std::size_t longest = 16;
    if (word.empty() || word.size() > longest) return false;
    char upper[longest];
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return std::binary_search(words.begin(), words.end(), std::string_view(upper, word.size()));
}

}  // namespace quoravin::models::dynamodb::reserved
