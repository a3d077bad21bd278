// Feeds arbitrary texts to the reader of the regional listings' page tokens, as a token and as
// the scope a token is made for. A token either fails with its own 400 refusal or names an
// offset within the items; a token the listings write reads back as the offset it was made for.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/s3control/regional/helpers.hpp"

namespace regional = quoravin::services::s3control::regional;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t count = 7;
    try {
        if (regional::token_offset(input, "regional:us-east-1:null", count) > count) {
            __builtin_trap();
        }
    } catch (const quoravin::models::error::AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
    // Any scope a listing may write (a JSON text of its filter) round-trips.
    std::string token;
    try {
        token = regional::page_token(size % (count + 1), input);
    } catch (const nlohmann::json::exception&) {
        return 0;  // a scope that is not UTF-8 is never written
    }
    if (regional::token_offset(token, input, count) != size % (count + 1)) __builtin_trap();
    return 0;
}
