// Feeds arbitrary "x-amz-copy-source" values and request paths to the Outposts copy-source
// rewriting, over two Outposts buckets with an access point each and a general-purpose bucket.
// The first line of the input is the request path, the second the request's own access point
// (empty: none), the rest the header. A refusal is an AwsError; a rewrite must leave a source
// whose permission target is a read through the named access point of an object in its own
// bucket, and a second rewrite must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/internal_headers.hpp"
#include "routes/s3/copy_source.hpp"

namespace {

using quoravin::AwsError;
using quoravin::models::request::AwsRequest;
using quoravin::models::s3control::AccessPointResolution;
namespace outposts = quoravin::routes::s3::outposts;

const std::string fuzz_outpost =
    "arn:aws:s3-outposts:us-east-1:000000000000:outpost/op-0123456789abcdef0";

AccessPointResolution fuzz_point(std::string bucket, std::string name, std::string arn) {
    AccessPointResolution out;
    out.bucket = std::move(bucket);
    out.name = std::move(name);
    out.arn = std::move(arn);
    return out;
}

const std::vector<AccessPointResolution>& fuzz_access_points() {
    static const std::vector<AccessPointResolution> all = {
        fuzz_point("outposts-a", "apa", fuzz_outpost + "/accesspoint/apa"),
        fuzz_point("outposts-b", "apb", fuzz_outpost + "/accesspoint/apb"),
        fuzz_point("general", "gp-ap", "arn:aws:s3:us-east-1:000000000000:accesspoint/gp-ap"),
    };
    return all;
}

outposts::CopySourceLookups fuzz_lookups() {
    outposts::CopySourceLookups out;
    out.marker = [](const std::string& bucket) -> std::optional<std::string> {
        if (bucket == "outposts-a") return fuzz_outpost + "/bucket/a";
        if (bucket == "outposts-b") return fuzz_outpost + "/bucket/b";
        if (bucket == "general") return std::nullopt;
        throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    };
    out.resolve = [](std::string_view reference) -> std::optional<AccessPointResolution> {
        for (const auto& access_point : fuzz_access_points()) {
            if (access_point.name == reference || access_point.arn == reference) {
                return access_point;
            }
        }
        if (reference.find(":accesspoint/") != std::string_view::npos) {
            throw AwsError("NoSuchAccessPoint", "The access point does not exist", 404);
        }
        return std::nullopt;
    };
    out.admit = [](const AwsRequest&, const AccessPointResolution&) {};
    out.check = [](const AwsRequest&, const AccessPointResolution&, std::string_view,
                   std::string_view) {};
    return out;
}

std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto lookups = fuzz_lookups();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    AwsRequest request;
    request.method = "PUT";
    request.path = std::string(next_line(text));
    if (const auto through = next_line(text); !through.empty()) {
        request.headers[std::string(quoravin::models::request::s3_access_point_header)] =
            std::string(through);
    }
    request.headers["x-amz-copy-source"] = std::string(text);
    const auto before = request.headers;
    try {
        outposts::normalize_copy_source(request, lookups);
    } catch (const AwsError&) {
        if (request.headers != before) std::abort();
        return 0;
    }
    const auto copied = request.header(outposts::copy_access_point_header);
    if (!copied) {
        if (request.headers != before) std::abort();
        return 0;
    }
    const auto targets = outposts::copy_permission_targets(request, lookups);
    if (targets.size() != 1 || !targets.front().resource.starts_with(*copied + "/object/") ||
        !targets.front().action.starts_with("s3-outposts:GetObject")) {
        std::abort();
    }
    const auto rewritten = request.headers;
    outposts::normalize_copy_source(request, lookups);
    if (request.headers != rewritten) std::abort();
    return 0;
}
