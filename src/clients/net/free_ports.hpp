// FreePorts: hands out a TCP port of a loopback address that nothing listens on right now, for
// a program that is about to listen there itself (a function runtime on the host's network),
// and tells whether a given port is taken. Another process may take the port before that
// program binds it; callers treat a program that never answers as failed. KernelPorts asks the
// kernel (a bind). Stateless: safe to share and to call from many threads at once.
#pragma once

#include <cstdint>
#include <string>

namespace quoravin::clients::net {

class FreePorts {
  public:
    virtual ~FreePorts() = default;
    // A port of `host` (a numeric IPv4 or IPv6 address) free now. Throws ClientError when
    // none can be had.
    virtual std::uint16_t free_port(const std::string& host) const = 0;
    // Whether something listens on `port` of `host` (a numeric address) now. Throws
    // ClientError when that cannot be told.
    virtual bool in_use(const std::string& host, std::uint16_t port) const = 0;
};

class KernelPorts final : public FreePorts {
  public:
    std::uint16_t free_port(const std::string& host) const override;
    bool in_use(const std::string& host, std::uint16_t port) const override;
};

}  // namespace quoravin::clients::net
