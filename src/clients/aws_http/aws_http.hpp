// AwsHttp: the console's AWS client. It checks the local endpoint, turns a `Call` into a request
// signed with Signature Version 4, sends it to the server's own listener (over the pooled shared
// connection, or over a direct exchange of its own when the path holds "." or ".." segments,
// which then travel literally), retries the transient failures of calls that change nothing,
// bounds every wait and body, decodes AWS error replies and hides its secrets in the texts that
// come back. Calls block their caller; a stop token abandons one (between attempts too). Copies
// share one connection pool and may be used from several threads at once; the request headers
// are never logged and libcurl's diagnostics are never enabled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/aws_http/call.hpp"
#include "clients/aws_http/exchange.hpp"
#include "models/console_text.hpp"

namespace quoravin::clients {
class CurlShare;
}

namespace quoravin::clients::aws_http {

using Instant = std::chrono::system_clock::time_point;

// How requests travel: `chosen` takes the shared connection unless the path must travel
// literally; `direct` always takes a direct exchange.
enum class Transport { chosen, direct };

class AwsHttp {
  public:
    // Throws ApiError "Invalid local endpoint" unless `endpoint` is an http URL with a host and
    // no user information; "Cannot initialize HTTP client" when libcurl cannot be set up.
    static AwsHttp create(std::string endpoint, models::console_text::Credentials credentials,
                          Timing timing = {}, Transport transport = Transport::chosen);
    AwsHttp with_regions(std::vector<std::string> regions) &&;

    const std::string& endpoint() const { return endpoint_; }
    const std::vector<std::string>& regions() const { return regions_; }

    // The request of `call` signed for `region` at `at`; `payload_hash` replaces the SHA-256 of
    // the body. Throws ApiError (code "ConsoleError"): "Invalid header", "Invalid header value",
    // "Cannot construct request".
    SignedRequest sign(std::string_view region, const Call& call, Instant at,
                       const std::optional<std::string>& payload_hash = std::nullopt) const;

    // `text` with the secret access key and the session token replaced by "[redacted]", made
    // console-safe.
    std::string redact(std::string_view text) const;

    // Signs and sends `call`, up to three attempts for the retryable failures of a call that is
    // not mutating. Throws ApiError.
    Reply call(std::string_view region, const Call& call, std::stop_token stop = {}) const;

    // One exchange of a signed request: the response of a 2xx status with its body (at most
    // `limit` bytes), else the ApiError of the transport or of the decoded error reply.
    Response response(const SignedRequest& request, std::string_view wire_path, bool mutating,
                      std::size_t limit, std::stop_token stop = {}) const;

    // One exchange of a signed request with its bodies streamed as `streaming` says: the status
    // and headers of a 2xx reply (the body gone to `streaming.write`), else the ApiError of the
    // transport, of `streaming`'s callbacks, of the reply body or of the decoded error reply.
    Response stream(const SignedRequest& request, std::string_view wire_path, bool mutating,
                    const Streaming& streaming, std::stop_token stop = {}) const;

    // The caller's ARN from STS GetCallerIdentity, after checking that its account is
    // `account`. Throws ApiError.
    std::string identity(std::string_view region, std::string_view account,
                         std::stop_token stop = {}) const;

  private:
    AwsHttp() = default;
    Response exchange(const SignedRequest& request, std::string_view wire_path, bool mutating,
                      std::size_t limit, const Streaming* streaming, std::stop_token stop) const;

    std::string endpoint_;
    models::console_text::Credentials credentials_;
    std::vector<std::string> regions_;
    std::shared_ptr<CurlShare> client_;
    // The host and port as signed and sent: lower-case, without a default port.
    std::string host_;
    // The endpoint with its path dropped, for the direct exchange.
    std::string origin_;
    Timing timing_;
    Transport transport_ = Transport::chosen;
};

// The URL-component encoding: letters, digits, "-", ".", "_" and "~" stay, every other byte is
// "%" and two upper-case hexadecimal digits.
std::string encode(std::string_view text);
// The pairs encoded and joined: name "=" value, "&" between pairs, in the given order.
std::string encoded_query(const Pairs& pairs);
// The call's path, then "?" and its encoded query when that is not empty.
std::string wire_path(const Call& call);
// An encoded query as signed: its pairs ordered by encoded name, then value.
std::string canonical_query(std::string_view query);
// True when the path holds a "." or ".." segment (also percent-encoded), which a URL parser
// would resolve: such a path must travel by a direct exchange to arrive literally.
bool has_dot_segment(std::string_view path);

// The ApiError of an error reply of `status` with these headers and body.
ApiError decode_error(const AwsHttp& client, long status,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body, bool mutating);

}  // namespace quoravin::clients::aws_http
