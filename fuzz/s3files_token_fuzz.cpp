// Feeds arbitrary texts to the S3 Files page-token decoder and to `page` as a "nextToken": a
// text either decodes to the four fields, which encode back to a token that decodes to the same
// fields, or is refused; `page` answers only with its own ValidationException refusals.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"
#include "services/s3files/pages.hpp"

namespace s3files = quoravin::services::s3files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto token = s3files::decode_token(text)) {
        if (s3files::decode_token(s3files::encode_token(*token)) != token) __builtin_trap();
    }
    std::vector<nlohmann::json> items(3, nlohmann::json::object());
    try {
        s3files::page({{"nextToken", std::string(text)}, {"maxResults", 2}}, "tags",
                      std::move(items), "us-east-1", "ListTagsForResource");
    } catch (const quoravin::AwsError& error) {
        if (error.code != "ValidationException" || error.status != 400) __builtin_trap();
    }
    return 0;
}
