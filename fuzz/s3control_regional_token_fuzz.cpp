// Feeds arbitrary texts to the regional listings' paging, as a page token and as the scope a
// token is made for. A token either fails with its own 400 refusal or answers a page of the
// items; a token the listings write resumes the listing at the offset it was made for.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "routes/s3control/requests.hpp"
#include "services/s3control/regional/helpers.hpp"

namespace regional = quoravin::services::s3control::regional;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t count = 7;
    std::vector<json> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back(json{{"Name", std::to_string(i)}});
    const auto page_of = [&](const std::string& token, std::string_view scope) {
        return regional::paginate(
            items,
            quoravin::routes::s3control::regional_page({{"MaxResults", 1}, {"NextToken", token}}),
            scope, "Items");
    };
    try {
        const auto page = page_of(std::string(input), "regional:us-east-1:null");
        if (page.at("Items").size() != 1) __builtin_trap();
    } catch (const quoravin::models::error::AwsError& error) {
        if (error.status != 400) __builtin_trap();
    } catch (const json::exception&) {
        // A token that is not UTF-8 never reaches the listing as JSON text.
    }
    // Any scope a listing may write (a JSON text of its filter) round-trips.
    const std::size_t offset = size % count;
    std::string token;
    try {
        token = regional::page_token(offset, input);
    } catch (const json::exception&) {
        return 0;  // a scope that is not UTF-8 is never written
    }
    const auto page = page_of(token, input);
    if (page.at("Items").at(0) != items[offset]) __builtin_trap();
    return 0;
}
