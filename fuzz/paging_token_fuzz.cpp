// Sends arbitrary text as a NextToken to a catalog listing page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/base64.hpp"
#include "routes/protocol/catalog_json.hpp"

namespace catalog_json = quoravin::routes::protocol::catalog_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<nlohmann::json> listing(7, nlohmann::json(1));
    // Both the raw text and its URL-safe spelling, so the JSON checks behind the decoder
    // are reached too.
    for (const std::string& token :
         {std::string(text), quoravin::models::base64::encode_url(text)}) {
        nlohmann::json members = {{"NextToken", token}, {"MaxResults", 3}};
        try {
            (void)catalog_json::page(listing, catalog_json::JsonInput(members), "Items", 5,
                                     "scope");
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
