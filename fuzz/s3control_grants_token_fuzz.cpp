// Feeds arbitrary texts to the Access Grants listing token decoder, as the token itself and as
// the base64 of a JSON body. A token is refused only with a 400; an accepted one names this
// listing, and the token written for the offset it names decodes to that offset again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/s3control/grants/listing.hpp"

namespace grants = quoravin::services::s3control::grants;

namespace {

void decode(const std::string& token, std::string_view context) {
    std::size_t offset = 0;
    try {
        offset = grants::token_offset(token, context);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400 || error.code != "InvalidRequest") std::abort();
        return;
    }
    if (grants::token_offset(grants::continuation_token(context, offset), context) != offset) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string_view context = "us-east-1:ListAccessGrants::{}";
    decode(input, context);
    decode(quoravin::models::base64::encode_url(input), context);
    return 0;
}
