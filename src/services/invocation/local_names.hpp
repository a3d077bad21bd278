// LocalNames: how a service that connects to a host named by a request (a health probe, an
// HTTP(S) subscription) finds its addresses among the system's own names only (load balancers,
// API Gateway custom domains, the public hosted zones), never through the host's resolver, and
// which addresses it may connect to at all. Implemented by Route 53 (route53::probe::LocalResolver)
// and handed over at assembly; FixedNames is the stand-in for tests. Safe for concurrent calls; a
// call reads other services' state, never SNS's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/ip_network.hpp"

namespace quoravin::services::invocation {

struct SocketAddress {
    std::string ip;  // an IPv4 or IPv6 literal
    std::uint16_t port = 0;

    bool operator==(const SocketAddress&) const = default;
};

// The addresses to try, in order, or a failure text.
using Resolved = std::variant<std::vector<SocketAddress>, std::string>;

class Resolver {
  public:
    virtual ~Resolver() = default;
    virtual Resolved resolve(const std::string& host, std::uint16_t port) const = 0;
};

// A stand-in that answers the names of a fixed table (each with its addresses, in order) and fails
// every other one with "DNS resolution failed".
class FixedNames final : public Resolver {
  public:
    explicit FixedNames(std::map<std::string, std::vector<std::string>> table)
        : table_(std::move(table)) {}
    Resolved resolve(const std::string& host, std::uint16_t port) const override {
        const auto found = table_.find(host);
        if (found == table_.end()) return std::string("DNS resolution failed");
        std::vector<SocketAddress> addresses;
        for (const auto& ip : found->second) addresses.push_back({ip, port});
        return addresses;
    }

  private:
    std::map<std::string, std::vector<std::string>> table_;
};

// Whether `ip` is a literal of one of this host's loopback addresses (127.0.0.0/8, also as an
// IPv4-mapped IPv6 address, or ::1): the only addresses the system connects to for a request.
inline bool on_host(std::string_view ip) {
    const auto parsed = models::ip_network::address(ip);
    return parsed && parsed->loopback();
}

}  // namespace quoravin::services::invocation
