// Presents arbitrary text as the Marker of an IAM listing: raw, in the base64url spelling that
// reaches the JSON checks, and as the position of a token object that reaches the field checks;
// a marker that is accepted must point inside the listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/iam/paging.hpp"

namespace paging = quoravin::services::iam::paging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<int> listing(7, 1);
    for (const std::string& marker :
         {std::string(text), quoravin::models::base64::encode_url(text),
          quoravin::models::base64::encode_url(R"({"at":)" + std::string(text) + R"(,"check":")" +
                                               std::string(64, '0') + R"("})")}) {
        try {
            const auto page = paging::paginate(listing, "ListUsers", "", marker, 2);
            if (page.items.size() > 2) std::abort();
            if (paging::decode(marker, "ListUsers", "") > listing.size()) std::abort();
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
