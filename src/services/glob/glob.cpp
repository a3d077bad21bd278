#include "services/glob/glob.hpp"

#include <vector>

#include "models/utf8.hpp"

namespace quoravin::services::glob {

bool glob(std::string_view pattern_bytes, std::string_view text_bytes) {
    const std::u32string pattern = models::utf8::decode_lossy(pattern_bytes);
    const std::u32string text = models::utf8::decode_lossy(text_bytes);
    // row[j]: the pattern read so far matches the first j characters of the text.
    std::vector<char> row(text.size() + 1, 0);
    row[0] = 1;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        const char32_t symbol = pattern[p];
        if (symbol == U'*') {
            if (p > 0 && pattern[p - 1] == U'*') continue;  // a run of stars is one star
            for (std::size_t j = 1; j <= text.size(); ++j) row[j] = row[j] || row[j - 1];
            continue;
        }
        // Right to left, so row[j - 1] still holds the previous step's value.
        for (std::size_t j = text.size(); j >= 1; --j) {
            row[j] = row[j - 1] && (symbol == U'?' || symbol == text[j - 1]);
        }
        row[0] = 0;
    }
    return row[text.size()] != 0;
}

}  // namespace quoravin::services::glob
