// Feeds arbitrary bytes to the metadata filter language. The input is a filter document and a
// metadata object separated by a line feed (the first byte picks the query mode). A document that
// is not JSON is skipped; any other is checked by filters::validate, which may only refuse with the
// 400 member error; an accepted filter is evaluated against the metadata (or none), which must
// not fail and must give the same answer twice, and "$ne" must be the negation of "$eq" for every
// key of the metadata. Any other error or a broken rule is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3vectors/filters.hpp"

namespace {

namespace filters = quoravin::services::s3vectors::filters;
using nlohmann::json;

void require(bool holds) {
    if (!holds) std::abort();
}

bool parsed(std::string_view text, json& out) {
    try {
        out = quoravin::models::json::parse(std::string(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view mode = data[0] % 2 == 0 ? "ENHANCED" : "CLASSIC";
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto split = input.find('\n');
    json filter;
    if (!parsed(input.substr(0, split), filter)) return 0;
    json metadata;
    const bool has_metadata = split != std::string_view::npos &&
                              parsed(input.substr(split + 1), metadata) && metadata.is_object();
    const json* seen = has_metadata ? &metadata : nullptr;
    try {
        const auto compiled = filters::validate(filter, {"hidden"}, mode);
        const bool first = filters::matches(compiled, seen);
        require(first == filters::matches(compiled, seen));
    } catch (const quoravin::AwsError& error) {
        require(error.status == 400 && error.code == "ValidationException");
    }
    if (has_metadata) {
        for (const auto& [key, value] : metadata.items()) {
            if (key.empty() || key.front() == '$' || key == "hidden" || !value.is_primitive() ||
                value.is_null()) {
                continue;
            }
            if (value.is_number_float() && !std::isfinite(value.get<double>())) continue;
            const auto eq = filters::validate(json{{key, {{"$eq", value}}}}, {"hidden"}, mode);
            const auto ne = filters::validate(json{{key, {{"$ne", value}}}}, {"hidden"}, mode);
            require(filters::matches(eq, seen) && !filters::matches(ne, seen));
        }
    }
    return 0;
}
