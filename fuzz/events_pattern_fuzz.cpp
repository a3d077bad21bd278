// Reads the bytes of the input before the first NUL byte as an event pattern and matches whatever
// parses against the rest read as an event (null when it is not JSON), with and without numbers
// written as strings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/json/reader.hpp"
#include "services/event_patterns/pattern.hpp"

namespace pattern = quoravin::services::event_patterns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    const std::string_view event_text =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    pattern::EventPattern parsed;
    try {
        parsed = pattern::EventPattern::parse(text);
    } catch (const pattern::PatternError&) {
        return 0;
    }
    nlohmann::json event;
    try {
        event = quoravin::models::json::parse(event_text);
    } catch (const std::exception&) {
    }
    (void)pattern::all_fields(parsed.fields(), event, false);
    (void)pattern::all_fields(parsed.fields(), event, true);
    return 0;
}
