// The HTTPS listener: accepts TCP connections, runs their TLS handshakes off the serving thread
// and hands the HTTP server connections whose handshake is done, exactly like a plain listener
// hands over sockets. At most 128 handshakes run at once, each for at most 10 seconds. A
// connection that finds them all running waits outside them (at most 128 such, the oldest
// closed for a newer one) for a slot to come free, and once its first bytes arrive takes the
// slot of the handshake whose client has been silent longest (that connection is closed); one
// still silent after a second is closed. At most 128 finished connections wait to be taken.
// Owned by the server that serves on it; accept() is used by that one thread, the rest is
// internal.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "clients/net/listener.hpp"
#include "routes/tls/certificates.hpp"

namespace quoravin::routes::tls {

// The TLS server configuration: no client authentication, the certificate chosen per handshake
// by the resolver, ALPN "http/1.1" only, no session cache and no tickets, everything else the
// library's defaults. Immutable; shared by every handshake.
class TlsServerConfig {
  public:
    // Throws std::runtime_error when the TLS library cannot make a context.
    explicit TlsServerConfig(std::shared_ptr<const CertificateResolver> resolver);
    ~TlsServerConfig();
    TlsServerConfig(const TlsServerConfig&) = delete;
    TlsServerConfig& operator=(const TlsServerConfig&) = delete;

    struct Context;
    const Context& context() const { return *context_; }

  private:
    std::unique_ptr<Context> context_;
};

struct HttpsLimits {
    std::size_t handshake_slots = 128;
    std::size_t ready_queue = 128;
    std::chrono::milliseconds handshake_timeout{10'000};
    // Connections waiting for a handshake slot, and how long one may wait for its first bytes.
    std::size_t waiting_room = 128;
    std::chrono::milliseconds first_bytes_wait{1'000};
};

class HttpsListener final : public clients::net::Listener {
  public:
    // Binds a TCP listener on `address` (as clients::net::TcpListener::bind; throws its BindError)
    // and starts accepting and handshaking.
    static std::unique_ptr<HttpsListener> bind(std::string_view address,
                                               std::shared_ptr<const TlsServerConfig> config,
                                               HttpsLimits limits = {});
    HttpsListener(const HttpsListener&) = delete;
    HttpsListener& operator=(const HttpsListener&) = delete;
    // Stops accepting and aborts the handshakes still running; connections already taken are
    // not affected.
    ~HttpsListener() override;

    std::string local_address() const override;
    int ready_handle() const override;
    // The next handshaken connection, or EAGAIN when none waits.
    clients::net::Accepted accept() override;
    void close() override;

    struct State;

  private:
    explicit HttpsListener(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace quoravin::routes::tls
