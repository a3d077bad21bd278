// Feeds arbitrary text to the reading of a payload's top-level string members, and checks it
// against a whole parse whenever the text parses as an object: both must find the same strings.
// Crashes, reads past the text and disagreements are faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/observability/payload_members.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view names[] = {"awsRegion", "eventSource", "eventTime", "a"};
    const auto found = quoravin::services::observability::top_level_strings(text, names);
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) return 0;
    // Every object text the parser takes reads here too, with the same strings.
    if (!found) std::abort();
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto member = parsed.find(std::string(names[i]));
        const bool string = member != parsed.end() && member->is_string();
        if (string != (*found)[i].has_value()) std::abort();
        if (string && member->get<std::string>() != *(*found)[i]) std::abort();
    }
    return 0;
}
