// Feeds arbitrary pattern and text pairs (split at the first NUL) to the wildcard matcher and
// checks it against the plain matcher over decoded characters, which the byte-level shortcuts
// for ASCII texts and for patterns without wildcards must agree with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/utf8.hpp"
#include "services/glob/glob.hpp"

namespace {

bool reference(std::string_view pattern_bytes, std::string_view text_bytes) {
    const std::u32string pattern = quoravin::models::utf8::decode_lossy(pattern_bytes);
    const std::u32string text = quoravin::models::utf8::decode_lossy(text_bytes);
    std::vector<char> row(text.size() + 1, 0);
    row[0] = 1;
    for (const char32_t symbol : pattern) {
        if (symbol == U'*') {
            for (std::size_t j = 1; j <= text.size(); ++j) row[j] = row[j] || row[j - 1];
            continue;
        }
        for (std::size_t j = text.size(); j >= 1; --j) {
            row[j] = row[j - 1] && (symbol == U'?' || symbol == text[j - 1]);
        }
        row[0] = 0;
    }
    return row[text.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view pattern = input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? "" : input.substr(split + 1);
    if (quoravin::services::glob::glob(pattern, text) != reference(pattern, text)) __builtin_trap();
    return 0;
}
