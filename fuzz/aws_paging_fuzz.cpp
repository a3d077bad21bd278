// Reads arbitrary text as a shared paging token, raw and in the base64url spelling that reaches
// the JSON and field checks, under a plain and an expiring scope: a text is refused with one of
// the scope's own refusals, or its position issues a token that reads back to the same position.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"

namespace paging = quoravin::models::aws::paging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const paging::Refusals refusals{quoravin::AwsError("Malformed", "m", 400),
                                    quoravin::AwsError("Foreign", "f", 400),
                                    quoravin::AwsError("PastEnd", "p", 400),
                                    quoravin::AwsError("Size", "s", 400)};
    const paging::Scope scopes[] = {{"scope"}, {"scope", "key", 1'000, 500}};
    for (const auto& scope : scopes) {
        for (const std::string& token :
             {std::string(text), quoravin::models::base64::encode_url(text)}) {
            try {
                const auto position = paging::read(token, scope, refusals);
                if (paging::read(paging::issue(scope, position), scope, refusals) != position) {
                    __builtin_trap();
                }
            } catch (const quoravin::AwsError& error) {
                if (error.code != "Malformed" && error.code != "Foreign") __builtin_trap();
            }
        }
    }
    return 0;
}
