// Feeds arbitrary bytes to the source-ARN wildcard match of Lambda resource policies: the pattern
// before the first NUL, the value after it. Checks the matcher against plain text comparison for
// patterns without wildcards and against a table-driven match for short ASCII inputs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/lambda/access.hpp"

using quoravin::services::lambda::access::source_matches;

namespace {

bool ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// matched[i][j]: the first i pattern bytes match the first j value bytes.
bool table_match(std::string_view pattern, std::string_view value) {
    std::vector<std::vector<char>> matched(pattern.size() + 1,
                                           std::vector<char>(value.size() + 1, 0));
    matched[0][0] = 1;
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        const char p = pattern[i - 1];
        for (std::size_t j = 0; j <= value.size(); ++j) {
            if (p == '*') {
                matched[i][j] = matched[i - 1][j] || (j > 0 && matched[i][j - 1]);
            } else if (j > 0) {
                const char v = value[j - 1];
                const bool one = p == '?' ? v != '\n' : p == v;
                matched[i][j] = one && matched[i - 1][j - 1];
            }
        }
    }
    return matched[pattern.size()][value.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const auto pattern = input.substr(0, nul);
    const auto value = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    const bool matches = source_matches(pattern, value);
    if (pattern.find_first_of("*?") == std::string_view::npos && matches != (pattern == value)) {
        std::abort();
    }
    if (pattern.size() <= 64 && value.size() <= 64 && ascii(pattern) && ascii(value) &&
        matches != table_match(pattern, value)) {
        std::abort();
    }
    if (!source_matches("*", value)) std::abort();
    return 0;
}
