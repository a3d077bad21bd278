// The static website endpoint: anonymous GET and HEAD requests on a bucket's website host,
// answered with objects, index documents, the error document or redirects as the bucket's
// website configuration directs. Stateless functions; the configuration and object records are
// read afresh for every request, so any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/website/configuration.hpp"

namespace quoravin::routes::s3::website {

// Keys a routing-rule chain may pass through before it counts as a loop.
inline constexpr std::size_t max_redirect_keys = 16;

// What a website request comes to: an answer of its own (a redirect), or a read of an object
// with the request's copy `read` (no query parameters), answered with `status` (404 for the
// error document) in place of the read's own.
struct Outcome {
    std::optional<AwsResponse> answer;
    AwsRequest read;
    std::string key;
    std::optional<std::uint16_t> status;
};

// The decision on a website request for `bucket`: method, configuration, anonymous read,
// redirects and the key to serve. Throws the request's refusal (AwsError).
Outcome decide(services::s3::S3Components& s3, const AwsRequest& request, std::string_view bucket);

// A successful answer with the bucket's CORS headers and the request's id.
AwsResponse finish(const services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket, AwsResponse answer);

// A refusal as the S3 error document without a key (no body for HEAD).
AwsResponse failure(const AwsError& error, const AwsRequest& request);

// The answer to a website request for `bucket`, its object read whole; every failure is
// rendered by `failure`. Never throws. (The S3 endpoint streams the objects it serves.)
AwsResponse respond(services::s3::S3Components& s3, const AwsRequest& request,
                    std::string_view bucket);

// Follows the routing-rule redirects that would bring the client back to `host`, starting at
// `key`: throws "InvalidRequest" "Website redirect loop detected" (400) when a key comes back or
// the chain passes 16 keys.
void prevent_loop(const services::s3::S3Components& s3, std::string_view bucket,
                  const services::s3::website::Configuration& configuration, std::string_view key,
                  std::string_view host);

// `status` with content type "text/html", no body and "location".
AwsResponse redirect(std::string location, std::uint16_t status);

}  // namespace quoravin::routes::s3::website
