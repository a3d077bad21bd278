// What the built services hand the serving loop beside their endpoints and starts: the listeners
// it opens beside the HTTP server, and the sources of the certificates its HTTPS listener
// presents. Taken on the start thread in the order of the registrations; read-only afterwards.
// The listeners, once opened, belong to the serving thread.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "clients/net/wakeup.hpp"
#include "main/branches.hpp"
#include "main/factory.hpp"
#include "services/lifecycle/shutdown.hpp"

namespace quoravin::routes::tls {
class CertificateResolver;
}

namespace quoravin {

class ServingHooks {
  public:
    // Takes the listeners and certificate sources of `service` (moved out of it), after those of
    // the services taken before. Throws Failure when `service` gives certificate material and an
    // earlier one did too.
    void take(BuiltService& service);

    // Every listener to open, in the order taken.
    const std::vector<OpenListener>& listeners() const { return listeners_; }
    // What a TLS handshake is given for its server name: the certificate named by the first host
    // source (in the order taken) that names one, with its material from the one material source.
    // Without a material source no name has a certificate.
    std::shared_ptr<const routes::tls::CertificateResolver> certificates() const;

  private:
    std::vector<OpenListener> listeners_;
    std::vector<std::shared_ptr<const routes::tls::HostCertificates>> hosts_;
    std::shared_ptr<const routes::tls::CertificateMaterials> materials_;
    std::string materials_from_;
};

// The services' listeners on the serving loop: opened in order, each served on a branch of the
// wait of its own (so that its failure ends the serving), all closed at once at the stop.
class OpenedListeners {
  public:
    // Opens every listener of `open` in order. Throws the Failure of the first that cannot open;
    // those opened before it are closed.
    OpenedListeners(const std::vector<OpenListener>& open,
                    const models::service::Serving& serving);
    OpenedListeners(const OpenedListeners&) = delete;
    OpenedListeners& operator=(const OpenedListeners&) = delete;
    ~OpenedListeners() { close(); }

    // Serves each opened listener on a branch of the wait that ends in `outcome` and `shutdown`.
    // Once.
    void serve(Outcome& outcome, const services::lifecycle::ShutdownHandle& shutdown);
    // What each opened listener announces of itself, in the order opened (none left empty).
    std::vector<std::string> announcements() const;
    // Ends their serving at once, waits for their branches and closes them. Sessions that a
    // listener runs on threads of their own go on. Again, does nothing.
    void close();

  private:
    std::vector<std::unique_ptr<ServiceListener>> listeners_;
    clients::net::Wakeup stop_;
    std::deque<Branch> branches_;
};

}  // namespace quoravin
