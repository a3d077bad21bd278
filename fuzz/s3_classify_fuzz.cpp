// Builds an S3 request from arbitrary bytes (method, path, query pairs and headers, separated by
// NUL bytes) and classifies it twice: the outcome must be the same both times, a success must
// name a listed operation, and a failure must be one of the three refusals.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/operations.hpp"

namespace operation = quoravin::models::s3::operation;

namespace {

std::vector<std::string> fields(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto cut = text.find('\0');
        out.emplace_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return out;
        text.remove_prefix(cut + 1);
    }
}

std::string outcome(const quoravin::AwsRequest& request) {
    try {
        const auto result = operation::classify(request);
        const auto& names = quoravin::routes::s3::operations::names;
        if (std::find(names.begin(), names.end(), result.name) == names.end()) std::abort();
        (void)result.iam_action(operation::versioned(request));
        return std::string(result.name) + (result.object_level ? "1" : "0") +
               (result.read_only ? "1" : "0");
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400 && error.status != 501) std::abort();
        return error.code + error.message;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fields(std::string_view(reinterpret_cast<const char*>(data), size));
    static const char* methods[] = {"GET", "PUT", "POST", "DELETE", "HEAD"};
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName(size % 7 == 0 ? "s3express" : "s3");
    request.method =
        parts[0].size() == 1 ? methods[static_cast<unsigned char>(parts[0][0]) % 5] : parts[0];
    if (parts.size() > 1) request.path = parts[1];
    // Then query pairs as "name=value" fields until an empty field, then headers "name:value".
    std::size_t index = 2;
    for (; index < parts.size() && !parts[index].empty(); ++index) {
        const auto equals = parts[index].find('=');
        request.query.emplace_back(
            parts[index].substr(0, equals),
            equals == std::string::npos ? "" : parts[index].substr(equals + 1));
    }
    for (++index; index < parts.size(); ++index) {
        const auto colon = parts[index].find(':');
        if (colon == std::string::npos) continue;
        request.headers[quoravin::models::request::ascii_lower(parts[index].substr(0, colon))] =
            parts[index].substr(colon + 1);
    }
    if (outcome(request) != outcome(request)) std::abort();
    return 0;
}
