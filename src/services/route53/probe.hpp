// The health probes of endpoint checks: HealthProbe turns a check's configuration into one
// observation; NetworkProbe does it over TCP, HTTP or HTTPS (string matching on the first 5120
// bytes of the body for the string-match types), resolving host names with a Resolver, and
// connects only to this host's loopback addresses (127.0.0.0/8, ::1). LocalResolver answers the
// system's own names only (load balancers, API Gateway domains, the public hosted zones): the
// host's resolver is never asked. All are safe to share between the probe threads; a probe
// blocks its caller for at most 6 s.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/invocation/dns_targets.hpp"
#include "services/invocation/local_names.hpp"
#include "services/invocation/public_records.hpp"
#include "services/route53/checks.hpp"

namespace quoravin::services::route53::probe {

// The result of one probe.
using Observation = checks::Observation;

inline constexpr std::string_view answered = "Endpoint answered successfully";

class HealthProbe {
  public:
    virtual ~HealthProbe() = default;
    // Probes the endpoint of `config` (a check's "HealthCheckConfig", null when it has none).
    // Never throws: every failure is an unhealthy observation.
    virtual Observation probe(const nlohmann::json& config) const = 0;
};

using invocation::Resolved;
using invocation::Resolver;
using invocation::SocketAddress;

// A name that is not the system's own.
struct NotLocal {};
using LocalAnswer = std::variant<std::vector<SocketAddress>, std::string, NotLocal>;

class LocalResolver final : public Resolver {
  public:
    // `targets` answers the balancers' and API Gateway's names (held weakly by its
    // implementation); `zones` the public zones, held weakly; `answer_address` stands for every
    // balancer and custom domain.
    LocalResolver(std::weak_ptr<const invocation::PublicRecords> zones,
                  std::shared_ptr<const invocation::DnsTargets> targets,
                  std::string answer_address);

    // "DNS resolution failed" for a name that is not the system's own.
    Resolved resolve(const std::string& host, std::uint16_t port) const override;
    // The name among the system's own; `visited` collects the names met on the way.
    LocalAnswer local(const std::string& name, std::uint16_t port,
                      std::vector<std::string>& visited) const;

  private:
    std::weak_ptr<const invocation::PublicRecords> zones_;
    std::shared_ptr<const invocation::DnsTargets> targets_;
    std::string answer_address_;
};

// Whether a probe may connect to `ip`: a literal in 127.0.0.0/8 or ::1.
bool probed_address(std::string_view ip);
// Refuses with "InvalidInput" (400) an endpoint check (a normalised "HealthCheckConfig") without
// IPAddress whose FullyQualifiedDomainName resolves through `resolver` to an address a probe may
// not connect to. A name that does not resolve passes: its probes fail.
void refuse_off_host(const nlohmann::json& config, const Resolver& resolver);

// Whether a host name may go into a probe request: ASCII letters, digits, "-", "_" and "."
// only, or an IP literal.
bool probe_host(std::string_view host);
// The path as sent: bytes outside printable ASCII and the space percent-encoded.
std::string encode_path(std::string_view path);

// The first 5120 bytes of a body, searched for a string after every chunk.
class BodyMatch {
  public:
    static constexpr std::size_t limit = 5120;
    explicit BodyMatch(std::string needle) : needle_(std::move(needle)) {}
    // Takes a chunk; false once the search is decided (found, or the buffer is full).
    bool take(std::string_view chunk);
    bool found() const { return found_; }

  private:
    std::string needle_;
    std::string buffer_;
    bool found_ = false;
};

class NetworkProbe final : public HealthProbe {
  public:
    explicit NetworkProbe(std::shared_ptr<const Resolver> resolver,
                          std::chrono::milliseconds limit = std::chrono::seconds(6))
        : resolver_(std::move(resolver)), limit_(limit) {}

    Observation probe(const nlohmann::json& config) const override;

  private:
    std::shared_ptr<const Resolver> resolver_;
    std::chrono::milliseconds limit_;
};

}  // namespace quoravin::services::route53::probe
