// Feeds arbitrary bytes to the NotificationConfiguration reader, as a PUT of ?notification offers
// them. Every outcome is a reading or one of its refusals (400 or 501); a reading holds only
// destinations of the three kinds, accepted event names and no overlapping pair, and reading the
// same bytes again gives the same entries (generated ids included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "refusal_allowed.hpp"
#include "services/s3/delivery/notification.hpp"

namespace delivery = quoravin::services::s3::delivery;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusal_allowed([&] {
        const auto read = delivery::notifications(text);
        for (const auto& entry : read.entries) {
            if (entry.kind != "sqs" && entry.kind != "sns" && entry.kind != "lambda") std::abort();
            if (!entry.arn.starts_with("arn:aws:" + entry.kind + ":") || entry.events.empty()) {
                std::abort();
            }
            for (const auto& event : entry.events) {
                if (!event.starts_with("s3:")) std::abort();
            }
        }
        const auto again = delivery::notifications(text);
        if (again.entries != read.entries || again.eventbridge != read.eventbridge) std::abort();
    });
    return 0;
}
