// The authoritative DNS server on UDP: each query datagram is handed to the authority and its
// answer, when there is one, goes back to the sender. The authority answers from the hosted
// zones once Route 53 is wired in; until then it answers nothing. Immutable after start; reply()
// is safe from any thread, serve() runs on one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"

namespace quoravin::routes::dns {

class DnsAuthority {
  public:
    // The answer datagram for one query, or nothing when none is to be sent.
    using Answers = std::function<std::optional<std::string>(std::string_view query)>;

    // Answers nothing.
    DnsAuthority() = default;
    explicit DnsAuthority(Answers answers) : answers_(std::move(answers)) {}

    // `query` holds at most 4096 bytes.
    std::optional<std::string> reply(std::string_view query) const;

    // Answers the socket's queries one at a time, in arrival order, until `stop` is signalled
    // (nothing is returned) or the socket has become unusable (its error text is returned).
    // Datagrams longer than 4096 bytes are cut to their first 4096 bytes. A failed send loses
    // that answer only.
    std::optional<std::string> serve(const clients::net::UdpSocket& socket,
                                     const clients::net::Wakeup& stop) const;

  private:
    Answers answers_;
};

}  // namespace quoravin::routes::dns
