// Feeds arbitrary texts to S3 Files' `page` as a "nextToken", raw and as the base64url spelling
// that reaches the token's JSON checks: `page` answers only with its own ValidationException
// refusals, and a page it does cut lies inside the listing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "routes/s3files/requests.hpp"
#include "services/s3files/pages.hpp"

namespace s3files = quoravin::services::s3files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& token :
         {std::string(text), quoravin::models::base64::encode_url(text)}) {
        std::vector<nlohmann::json> items(3, nlohmann::json::object());
        try {
            const auto out = s3files::page(
                quoravin::routes::s3files::decode::page({{"nextToken", token}, {"maxResults", 2}}),
                "tags", std::move(items), "us-east-1", "ListTagsForResource");
            if (out["tags"].size() > 2) __builtin_trap();
        } catch (const quoravin::AwsError& error) {
            if (error.code != "ValidationException" || error.status != 400) __builtin_trap();
        }
    }
    return 0;
}
