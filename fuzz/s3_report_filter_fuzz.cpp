// Feeds arbitrary bytes, read as JSON, to `validate_filter`, and matches every filter it accepts
// against a key and tags. Any AwsError is an expected outcome; crashes and runaway nesting are
// not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3/reports/filter.hpp"

namespace reports = quoravin::services::s3::reports;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto filter = quoravin::models::json::parse(text);
        reports::validate_filter(filter);
        reports::matches_filter(filter, text, {{"k", "v"}, {text, text}});
    } catch (const quoravin::AwsError&) {
    } catch (const quoravin::models::json::SyntaxError&) {
    }
    return 0;
}
