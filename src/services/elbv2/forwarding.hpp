// The pieces of load-balancer forwarding that need no service state: how a Host header splits
// into a name and a port, how a name is normalised, the URL of the hop to an "ip" target and the
// error reply every forwarding failure gets. Pure functions, safe from any thread; the forwarding
// operations themselves are members of Elbv2 (forwarding.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"
#include "services/elbv2/elbv2.hpp"

namespace quoravin::services::elbv2::forwarding {

using models::request::AwsRequest;
using models::request::AwsResponse;

// The largest request body that is forwarded; a larger one is answered 413.
inline constexpr std::size_t body_limit = 1'048'576;
// How long the hop to an "ip" target may take, from connecting to the last byte of the reply.
inline constexpr std::chrono::milliseconds hop_limit{5'000};
// Name lookups while following CNAME and alias records: at most 15 redirections.
inline constexpr int max_lookups = 16;

// A Host header split at its first ":": the name before it, and the text after it when that
// is not empty.
struct HostParts {
    std::string_view name;
    std::optional<std::string_view> port;
};
HostParts split_host(std::string_view host);

// A port as a Host header writes it: decimal digits, optionally after one "+", at most 65535.
std::optional<std::uint16_t> read_port(std::string_view text);

// A DNS name normalised for lookups: ASCII lower case with exactly one trailing dot (any number
// of trailing dots accepted); labels of 1 to 63 letters, digits, "-" or "_", at most 253 bytes
// without the dot. None for anything else.
std::optional<std::string> dns_name(std::string_view text);

// Whether the last label of `name` (trailing dots ignored) is digits only, as in an IPv4
// address; no top-level domain is.
bool numeric_top_label(std::string_view name);

// The URL of the hop to an "ip" target: "http://{id}:{port}{path}", then "?" and the query
// parameters re-encoded as application/x-www-form-urlencoded pairs when there are any. None
// when the request path is empty or does not begin with "/".
std::optional<std::string> upstream_url(const ForwardTarget& target, const AwsRequest& request);

// The reply of a forwarding failure: `status`, "text/plain", "ALB HTTP {status}" and a line feed.
AwsResponse response(std::uint16_t status);

// Whether an "ip" target's address is one this host reaches: 127.0.0.0/8 in dotted-quad form.
bool reachable(std::string_view address);

}  // namespace quoravin::services::elbv2::forwarding
