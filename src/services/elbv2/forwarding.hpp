// Load-balancer forwarding. Its parts that need no service state are pure functions: how a Host
// header splits into a name and a port, how a name is normalised and the error reply every
// forwarding failure gets. The choice of a target is the Forwarding component of the ELBv2
// service (forwarding.cpp). All safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/request.hpp"
#include "services/elbv2/faces.hpp"
#include "services/elbv2/shared.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::invocation {
class PublicRecords;
}

namespace quoravin::services::elbv2 {

// Where one forwarded request goes: a target of a group of the region. `port` 0 is a Lambda
// target, whose `target_id` is the function's ARN.
struct ForwardTarget {
    Region region;
    std::string target_group_arn;
    std::string target_id;
    std::uint16_t port = 0;
    bool operator==(const ForwardTarget&) const = default;
};

}  // namespace quoravin::services::elbv2

namespace quoravin::services::elbv2::forwarding {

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

// The reply of a forwarding failure: `status`, "text/plain", "ALB HTTP {status}" and a line feed.
AwsResponse response(std::uint16_t status);

// Whether an "ip" target's address is one this host reaches: 127.0.0.0/8 in dotted-quad form.
bool reachable(std::string_view address);

}  // namespace quoravin::services::elbv2::forwarding

namespace quoravin::services::elbv2 {

// Forwarding: the data plane of ELBv2 balancers, from a Host header or a TLS server name to a
// target; the request layer makes the hop (routes/elbv2/forwarding.hpp). A component of the ELBv2
// service, which owns it. The ELBv2 lock is held only to read the catalog, never while the public
// zones are read.
class Forwarding final : engine::Component<Shared> {
  public:
    using Component::Component;

    // The public hosted zones whose names lead to balancers. Once, at assembly.
    void with_hosted_zones(std::shared_ptr<const invocation::PublicRecords> zones);

    // resolve_host: the DNS name (no trailing dot) of the balancer a Host header names, directly
    // or through the public zones' CNAME and alias records; takes no ELBv2 lock while it reads
    // the zones, and throws their "ServiceUnavailable" when they are still loading past the
    // wait's bound. forward_target: the listener, rule, group and eligible target (round robin)
    // for a request to the balancer on `port` with the Host header `host` and the path `path`
    // (the rules' host and path conditions judge them). tls_certificate:
    // the (region, certificate ARN) of the first HTTPS listener of the balancer a TLS server name
    // names. dns_target_exists: whether a balancer has the name (any case, trailing dots
    // ignored).
    std::optional<std::string> resolve_host(std::string_view host) const;
    std::optional<ForwardTarget> forward_target(std::string_view dns_name,
                                                std::optional<std::uint16_t> port,
                                                std::string_view host, std::string_view path) const;
    std::optional<std::pair<std::string, std::string>> tls_certificate(
        std::string_view server_name) const;
    bool dns_target_exists(std::string_view name) const;

  private:
    std::shared_ptr<const invocation::PublicRecords> hosted_zones_;
};

}  // namespace quoravin::services::elbv2
