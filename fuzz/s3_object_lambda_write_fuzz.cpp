// Reads arbitrary bytes as the headers of a WriteGetObjectResponse: lines "name:value" split at
// newlines give the header map, and the forwarded status, the declared length check and the
// written reply are computed from it. Any outcome but a crash is fine; a status is 200 to 599.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "services/s3/object_lambda/forwarded.hpp"

namespace object_lambda = quoravin::services::s3::object_lambda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> headers;
    while (!text.empty() && headers.size() < 64) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            headers.insert_or_assign(std::string(line.substr(0, colon)),
                                     std::string(line.substr(colon + 1)));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    const auto status = object_lambda::forwarded_status(headers);
    if (status && (*status < 200 || *status > 599)) std::abort();
    object_lambda::forwarded_length_matches(headers, size);
    const auto reply = object_lambda::forwarded_reply(headers, status.value_or(200), "body");
    if (reply.headers.size() > headers.size()) std::abort();
    return 0;
}
