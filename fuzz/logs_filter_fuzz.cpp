// Parses the bytes up to the first NUL as a filter pattern and, when it is accepted, matches it
// against each of the following NUL-separated segments as messages: the term scanner, the JSON
// comparison reader and the regular expressions' memory bound all take outside text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"
#include "services/logs/filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto end = input.find('\0');
    const auto pattern = input.substr(0, end);
    try {
        const auto filter = quoravin::services::logs::Filter::parse(pattern);
        auto rest = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        (void)filter.matches(pattern);
        while (!rest.empty()) {
            const auto cut = rest.find('\0');
            (void)filter.matches(rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        }
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
