// Feeds arbitrary bytes to the ReplicationConfiguration reader, as a PUT of ?replication offers
// them. Every outcome is a reading or one of its refusals (400 or 501); a reading holds one role
// ARN for every entry, destination names without "/", and reading the same bytes again gives the
// same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "refusal_allowed.hpp"
#include "services/s3/delivery/replication.hpp"

namespace delivery = quoravin::services::s3::delivery;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    refusal_allowed([&] {
        const auto read = delivery::replication(text);
        for (const auto& entry : read) {
            if (!entry.role.starts_with("arn:aws:iam:") || entry.role != read.front().role) {
                std::abort();
            }
            if (entry.bucket.find('/') != std::string::npos) std::abort();
        }
        if (delivery::replication(text) != read) std::abort();
    });
    return 0;
}
