#include "services/glob/glob.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "models/utf8.hpp"

namespace quoravin::services::glob {
namespace {

bool ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The match over characters of one width: bytes for ASCII texts, decoded characters otherwise.
template <class Text>
bool match(const Text& pattern, const Text& text, char* row) {
    using Char = typename Text::value_type;
    // row[j]: the pattern read so far matches the first j characters of the text.
    std::fill(row, row + text.size() + 1, 0);
    row[0] = 1;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const Char symbol = pattern[p];
        if (symbol == Char('*')) {
            if (p > 0 && pattern[p - 1] == Char('*')) continue;  // a run of stars is one star
            for (std::size_t j = 1; j <= text.size(); ++j) row[j] = row[j] || row[j - 1];
            continue;
        }
        // Right to left, so row[j - 1] still holds the previous step's value.
        for (std::size_t j = text.size(); j >= 1; --j) {
            row[j] = row[j - 1] && (symbol == Char('?') || symbol == text[j - 1]);
        }
        row[0] = 0;
    }
    return row[text.size()] != 0;
}

template <class Text>
bool match(const Text& pattern, const Text& text) {
    // Filter values and the texts they meet are short: their row fits on the stack.
    std::array<char, 256> small;
    if (text.size() < small.size()) return match(pattern, text, small.data());
    std::vector<char> row(text.size() + 1);
    return match(pattern, text, row.data());
}

}  // namespace

bool glob(std::string_view pattern, std::string_view text) {
    const bool wildcards = pattern.find_first_of("*?") != std::string_view::npos;
    if (!wildcards && pattern == text) return true;
    if (ascii(pattern) && ascii(text)) {
        // One byte is one character, so no decoding is needed.
        return wildcards && match(pattern, text);
    }
    return match(models::utf8::decode_lossy(pattern), models::utf8::decode_lossy(text));
}

}  // namespace quoravin::services::glob
