// Feeds arbitrary metric filter patterns and messages to the metric pattern: the first line is
// the pattern, the rest the message it extracts values from. Refusals are expected outcomes;
// crashes, leaks and time growing past the input's length are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "services/logs/metric_filters.hpp"

namespace metric_filters = quoravin::services::logs::metric_filters;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto line = text.find('\n');
    const std::string pattern_text = text.substr(0, line);
    const std::string message = line == std::string::npos ? "" : text.substr(line + 1);
    try {
        const auto pattern = metric_filters::Pattern::parse(pattern_text);
        if (const auto extracted = pattern.extract(message)) {
            for (const auto& [selector, value] : *extracted) {
                metric_filters::numeric(value);
                try {
                    metric_filters::validate_selector(selector, pattern);
                } catch (const quoravin::AwsError&) {
                }
            }
        }
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
