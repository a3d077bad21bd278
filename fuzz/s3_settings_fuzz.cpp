// Feeds arbitrary bytes to the bucket-setting checks as every setting name, and to the tag-set
// reader with the bucket and object limits. Every outcome is a pass or one of the checks'
// refusals (400 or 501); a tag set read is within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "refusal_allowed.hpp"
#include "services/s3/setting_checks.hpp"
#include "services/s3/settings.hpp"

namespace settings = quoravin::services::s3::settings;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view name :
         {"cors", "abac", "policy", "website", "tagging", "lifecycle", "versioning", "encryption",
          "accelerate", "object-lock", "requestPayment", "ownershipControls", "publicAccessBlock",
          "acl"}) {
        refusal_allowed([&] { settings::validate(name, text, "fuzz"); });
    }
    for (std::size_t limit : {settings::max_bucket_tags, settings::max_object_tags}) {
        refusal_allowed([&] {
            const auto tags = settings::tags(text, limit);
            if (tags.size() > limit) std::abort();
            for (const auto& [key, value] : tags) {
                if (key.empty() || quoravin::models::utf8::length(key) > 128 ||
                    quoravin::models::utf8::length(value) > 256) {
                    std::abort();
                }
            }
        });
    }
    return 0;
}
