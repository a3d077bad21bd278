// PortProbe: whether something listening on a host and port answers a short request, so that a
// freshly started workload can be waited for. TcpProbe asks over TCP (or a unix socket) under
// one time limit per probe. Stateless after construction: safe to share and to call from many
// threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quoravin::clients::probe {

class PortProbe {
  public:
    virtual ~PortProbe() = default;
    // True when the answer to `request` begins with `expected` or, with `expected` empty, when
    // at least one byte of an answer arrives. Never throws: any failure is false.
    virtual bool answers(const std::string& host, std::uint16_t port, std::string_view request,
                         std::string_view expected) const = 0;
    bool answers(const std::string& host, std::uint16_t port, std::string_view request) const {
        return answers(host, port, request, {});
    }
    // True when the head of the answer to `request` (read up to its blank line, at most
    // head_limit bytes) has `line` as one of its header lines, byte for byte. Never throws. A
    // probe that cannot read heads says false.
    virtual bool head_has(const std::string& host, std::uint16_t port, std::string_view request,
                          std::string_view line) const {
        (void)host, (void)port, (void)request, (void)line;
        return false;
    }
    // The same over the unix stream socket at `path`.
    virtual bool socket_head_has(const std::string& path, std::string_view request,
                                 std::string_view line) const {
        (void)path, (void)request, (void)line;
        return false;
    }
    static constexpr std::size_t head_limit = 16 * 1024;
};

class TcpProbe final : public PortProbe {
  public:
    // `limit` covers name resolution, the connection, sending and reading the answer's first
    // bytes.
    explicit TcpProbe(std::chrono::milliseconds limit) : limit_(limit) {}

    using PortProbe::answers;
    bool answers(const std::string& host, std::uint16_t port, std::string_view request,
                 std::string_view expected) const override;
    bool head_has(const std::string& host, std::uint16_t port, std::string_view request,
                  std::string_view line) const override;
    bool socket_head_has(const std::string& path, std::string_view request,
                         std::string_view line) const override;

  private:
    std::chrono::steady_clock::time_point deadline() const;
    std::chrono::milliseconds limit_;
};

}  // namespace quoravin::clients::probe
