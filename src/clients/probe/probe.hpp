// PortProbe: whether something listening on a host and port answers a short request, so that a
// freshly started workload can be waited for. TcpProbe asks over TCP under one time limit per
// probe. Stateless after construction: safe to share and to call from many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::clients::probe {

class PortProbe {
  public:
    virtual ~PortProbe() = default;
    // True when at least one byte of an answer to `request` arrives. Never throws: any failure
    // is false.
    virtual bool answers(const std::string& host, std::uint16_t port,
                         std::string_view request) const = 0;
};

class TcpProbe final : public PortProbe {
  public:
    // `limit` covers name resolution, the connection, sending and the first byte of the answer.
    explicit TcpProbe(std::chrono::milliseconds limit) : limit_(limit) {}

    bool answers(const std::string& host, std::uint16_t port,
                 std::string_view request) const override;

  private:
    std::chrono::milliseconds limit_;
};

}  // namespace quoravin::clients::probe
