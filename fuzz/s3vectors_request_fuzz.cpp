// Feeds arbitrary bytes to the S3 Vectors readers of outside text. The first byte picks the
// reader. A request (its method, path and query on the first line, separated by spaces, the body
// after the line feed) is decoded; a decoded call is checked against the members of its
// operation, and its names are resolved to bucket keys and resource ARNs, which must then keep to
// the name rule and the ARN prefix. A continuation token is paged against a fixed listing: it is
// accepted only at an offset inside the listing, and anything else is refused with a 400. An
// error other than the service's own refusals, or a broken rule, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3vectors/decoding.hpp"
#include "routes/s3vectors/requests.hpp"
#include "routes/s3vectors/resolve.hpp"
#include "services/s3vectors/pages.hpp"
#include "services/s3vectors/resolve.hpp"
#include "services/s3vectors/validation.hpp"

namespace {

namespace s3vectors = quoravin::services::s3vectors;
using nlohmann::json;

constexpr std::string_view account = "123456789012";

void require(bool holds) {
    if (!holds) std::abort();
}

// The service's refusals carry 400, 403, 413 or 501; anything else is a finding.
void refused(const quoravin::AwsError& error) {
    require(error.status == 400 || error.status == 403 || error.status == 413 ||
            error.status == 501);
}

quoravin::AwsRequest request_of(std::string_view input) {
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("s3vectors");
    const auto line_end = input.find('\n');
    const auto line = input.substr(0, line_end);
    const auto first = line.find(' ');
    request.method = std::string(line.substr(0, first));
    const auto rest = first == std::string_view::npos ? std::string_view() : line.substr(first + 1);
    const auto second = rest.find(' ');
    request.path = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) {
        auto query = rest.substr(second + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const auto pair = query.substr(0, amp);
            const auto equals = pair.find('=');
            request.query.emplace_back(std::string(pair.substr(0, equals)),
                                       equals == std::string_view::npos
                                           ? std::string()
                                           : std::string(pair.substr(equals + 1)));
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        }
    }
    if (line_end != std::string_view::npos) request.body = std::string(input.substr(line_end + 1));
    return request;
}

void check_request(std::string_view input) {
    const auto request = request_of(input);
    quoravin::routes::s3vectors::Decoded decoded;
    try {
        decoded = quoravin::routes::s3vectors::decode_request(request);
    } catch (const quoravin::AwsError& error) {
        return refused(error);
    }
    require(decoded.input.is_object());
    try {
        const std::string region = "us-east-1";
        const std::string owner(account);
        const auto whole = quoravin::routes::s3vectors::request_of(decoded.operation, decoded.input,
                                                                   {region, owner});
        if (const auto* refused = whole.refusal()) throw *refused;
        const auto& row = *quoravin::routes::s3vectors::operation_named(decoded.operation);
        const auto resource =
            quoravin::routes::s3vectors::resource(region, owner, row.terms.resource, decoded.input);
        const auto prefix = s3vectors::bucket_arn("us-east-1", account, "");
        require(resource == "*" || resource.starts_with(prefix));
        if (resource != "*") {
            const auto rest = resource.substr(prefix.size());
            const auto split = rest.find("/index/");
            require(s3vectors::validation::is_name(rest.substr(0, split)));
            if (split != std::string::npos) {
                require(s3vectors::validation::is_name(rest.substr(split + 7)));
            }
        }
    } catch (const quoravin::AwsError& error) {
        refused(error);
    }
}

void check_token(std::string_view input) {
    const std::vector<json> items = {json{{"n", 1}}, json{{"n", 2}}, json{{"n", 3}}};
    const s3vectors::Listing listing{"indexes", 2, 500, false, "us-east-1", "ListIndexes", 7};
    const json members{{"vectorBucketName", "vb"}, {"nextToken", std::string(input)}};
    // The page of a call without maxResults: the listing's default size.
    const s3vectors::PageRequest page{std::uint64_t{listing.default_size},
                                      input.empty()
                                          ? s3vectors::Member<std::optional<std::string>>::refused(
                                                s3vectors::validation::member_error())
                                          : std::optional<std::string>(std::string(input)),
                                      s3vectors::scope_text(members)};
    try {
        const auto reply = s3vectors::paginate(items, page, listing);
        // Only the one valid resumption point of this listing (offset 1 or 2) is accepted.
        require(reply.contains("indexes") && !reply["indexes"].empty());
    } catch (const quoravin::AwsError& error) {
        require(error.status == 400);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0) {
            check_request(input);
        } else {
            check_token(input);
        }
    } catch (const quoravin::AwsError& error) {
        refused(error);
    }
    return 0;
}
