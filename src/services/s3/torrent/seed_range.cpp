/*
 * Reads a range header in three steps: its shape, the numbers around the first dash, then the
 * bounds against the length. The step that fails picks the refusal, 416 for shape or bounds and
 * 403 for a number.
 */
#include "services/s3/torrent/seed_range.hpp"

#include <algorithm>
#include <limits>

#include "models/decimal.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3::torrent {

namespace {

AwsError invalid_range() { return AwsError("InvalidRange", "Invalid range", 416); }

}  // namespace

AwsError not_opted_in() {
    return AwsError("AccessDenied", "Object is not opted into public torrent distribution", 403);
}

SeedRange seed_range(std::string_view header, std::uint64_t length) {
    if (header.size() < 6 || !header.starts_with("bytes=")) throw invalid_range();
    const auto spec = header.substr(6);
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) throw invalid_range();
    const auto first = models::decimal::parse_unsigned(spec.substr(0, dash));
    const auto last_text = spec.substr(dash + 1);
    const auto last = last_text.empty() ? std::optional<std::uint64_t>()
                                         : models::decimal::parse_unsigned(last_text);
    if (!first || (!last_text.empty() && !last)) throw not_opted_in();
    std::uint64_t end = length;
    if (last) {
        // The inclusive last position becomes an exclusive end. The largest 64-bit value is kept
        // as it is, since adding one would wrap to 0.
        const auto past = *last == std::numeric_limits<std::uint64_t>::max() ? *last : *last + 1;
        end = std::min(past, length);
    }
    // With 10 bytes, "5-3" has end 4 and fails, as does "10-" with end 10.
    if (*first >= end || *first >= length) throw invalid_range();
    return {*first, end};
}

}  // namespace quoravin::services::s3::torrent
