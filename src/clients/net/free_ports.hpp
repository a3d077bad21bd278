// FreePorts: hands out a TCP port of a loopback address that nothing listens on right now, for
// a program that is about to listen there itself (a function runtime on the host's network),
// and tells whether a given port is taken. Another process may take a port handed out by
// `free_port` before that program binds it; callers treat a program that never answers as
// failed. `hold_free_port` closes that window for a program that binds as servers do (with
// SO_REUSEADDR). KernelPorts asks the kernel (a bind). Stateless: safe to share and to call from
// many threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "clients/unique_fd.hpp"

namespace quoravin::clients::net {

// A free port and what holds it: while `hold` is open no other pick of a free port (a bind of
// port 0, an outgoing connection's local end) and no plain bind can take the port, yet a server
// that binds it with SO_REUSEADDR, as database servers do, binds and listens. An empty `hold`
// holds nothing.
struct HeldPort {
    std::uint16_t port = 0;
    UniqueFd hold;
};

class FreePorts {
  public:
    virtual ~FreePorts() = default;
    // A port of `host` (a numeric IPv4 or IPv6 address) free now. Throws ClientError when
    // none can be had.
    virtual std::uint16_t free_port(const std::string& host) const = 0;
    // The same port held until the caller closes the hold (see HeldPort). This default holds
    // nothing.
    virtual HeldPort hold_free_port(const std::string& host) const { return {free_port(host), {}}; }
    // Whether something listens on `port` of `host` (a numeric address) now. Throws
    // ClientError when that cannot be told.
    virtual bool in_use(const std::string& host, std::uint16_t port) const = 0;
};

class KernelPorts final : public FreePorts {
  public:
    std::uint16_t free_port(const std::string& host) const override;
    HeldPort hold_free_port(const std::string& host) const override;
    bool in_use(const std::string& host, std::uint16_t port) const override;
};

}  // namespace quoravin::clients::net
