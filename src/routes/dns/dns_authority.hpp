// The authoritative DNS server on UDP over the public hosted zones. Each query datagram gets the
// answer of reply(), read from the zones' published records and, for names outside every public
// zone, from the API Gateway and load-balancer names (answered with the configured address).
// While the stored zones load, every query is answered SERVFAIL, never NXDOMAIN.
// Class IN only; A, AAAA and CNAME answers with their chains; no authority or additional
// records, no name compression, replies of at most 512 bytes. Immutable after start; reply() is
// safe from any thread, serve() runs on one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "models/route53/names.hpp"
#include "services/invocation/dns_targets.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::routes::dns {

// The largest reply; beyond it the answer is cut to its question with TC set.
inline constexpr std::size_t largest_reply = 512;
// The TTL of synthesized answers and of record sets without one.
inline constexpr std::uint32_t default_ttl = 60;
// The most names one answer may visit: the queried name and at most 15 CNAME targets.
inline constexpr std::size_t longest_chain = 16;

// DNS type codes the server answers.
inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_cname = 5;
inline constexpr std::uint16_t type_aaaa = 28;

enum class Rcode : std::uint8_t {
    NoError = 0,
    FormErr = 1,
    ServFail = 2,
    NxDomain = 3,
    NotImp = 4
};

// Appends `name` (trailing dots ignored) in label form ending in a zero byte; false, with the
// buffer left partly written, for an empty label or one longer than 63 bytes.
bool encode_name(std::string& buffer, std::string_view name);

class DnsAuthority {
  public:
    // `address` is the dotted IPv4 answer for API Gateway and load-balancer names. `zones` and
    // `targets` may be null: no zone, no target.
    DnsAuthority(std::shared_ptr<const services::route53::zones::HostedZones> zones,
                 std::shared_ptr<const services::invocation::DnsTargets> targets,
                 std::string_view address);

    // The reply to one received datagram (at most 4096 bytes), or nothing when none is to be sent
    // (shorter than a header, or itself a response).
    std::optional<std::string> reply(std::string_view query) const;

    // Answers the socket's queries one at a time, in arrival order, until `stop` is signalled
    // (nothing is returned) or the socket has become unusable (its error text is returned).
    // Datagrams longer than 4096 bytes are cut to their first 4096 bytes. A failed send loses
    // that answer only.
    std::optional<std::string> serve(const clients::net::UdpSocket& socket,
                                     const clients::net::Wakeup& stop) const;

  private:
    struct Answer {
        std::string records;
        std::uint16_t count = 0;
        std::vector<std::string> chain;
    };
    Rcode answers(const models::route53::DnsName& name, std::uint16_t type, Answer& answer) const;
    bool target(const models::route53::DnsName& name) const;

    std::shared_ptr<const services::route53::zones::HostedZones> zones_;
    std::shared_ptr<const services::invocation::DnsTargets> targets_;
    std::array<unsigned char, 4> address_{};
};

}  // namespace quoravin::routes::dns
