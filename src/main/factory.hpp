// The one shape in which main/ builds a service: a factory takes the `Build` of this start (the
// foundation, the catalog registry and the objects the factories before it kept) and gives the
// built service, after keeping in the `Build` what later factories and the serving loop take
// from it. Used on the start thread only; `SharedObjects` is read-only once the start is over.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/failure.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::clients::net {
class Wakeup;
}

namespace quoravin::routes::tls {
class HostCertificates;
class CertificateMaterials;
}  // namespace quoravin::routes::tls

namespace quoravin {

struct Foundation;
class Catalogs;

// A listener a service serves beside the HTTP server (the DNS socket, SMTP): bound by its opener,
// served on a branch of the serving loop of its own, closed when it is destroyed at the stop.
class ServiceListener {
  public:
    virtual ~ServiceListener() = default;
    // Serves until `stop` is signalled (nothing is returned) or a failure ends the serving (its
    // text is returned).
    virtual std::optional<std::string> serve(const clients::net::Wakeup& stop) = 0;
    // What the start announces of it, such as "DNS on udp 127.0.0.1:5353"; empty for a listener
    // with no address of its own.
    virtual std::string announcement() const { return {}; }
};

// Opens (binds) a listener once the server's limits are known, after the services have started;
// none opens nothing. Throws Failure with the text that ends the start.
using OpenListener =
    std::function<std::unique_ptr<ServiceListener>(const models::service::Serving&)>;

// A service the assembly has built: its endpoint, what it does when the server starts and stops
// (either may be empty), the listeners it serves beside the HTTP server, and what it knows of the
// certificates the HTTPS listener presents: which certificate a host name is served with (asked
// in the order of the registrations, the first that names one wins) and the material of
// certificates (one service at most gives it).
struct BuiltService {
    std::string name;
    models::service::EndpointHandle endpoint;
    std::function<void(const models::service::Serving&)> start = {};
    std::function<void(models::service::Stopping, const models::service::Serving&)> stop = {};
    std::vector<OpenListener> listeners = {};
    std::shared_ptr<const routes::tls::HostCertificates> host_certificates = {};
    std::shared_ptr<const routes::tls::CertificateMaterials> certificate_materials = {};
};

// The shared objects the factories kept, one per type: services that later factories wire in,
// and what the serving loop hands to the gateway and its operator routes.
class SharedObjects {
  public:
    template <class T>
    void keep(std::shared_ptr<T> object) {
        objects_[key<T>()] = std::move(object);
    }
    // The kept object of type T; null when no factory kept one.
    template <class T>
    std::shared_ptr<T> find() const {
        const auto found = objects_.find(key<T>());
        return found == objects_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }
    // As `find`, for a factory that cannot go on without it: Failure naming `what` otherwise
    // (a registration listed before the one that keeps it).
    template <class T>
    std::shared_ptr<T> need(std::string_view what) const {
        auto object = find<T>();
        if (!object) throw Failure(std::string(what) + " is not built yet");
        return object;
    }

  private:
    // One address per type, which (unlike typeid) needs no complete type.
    template <class T>
    static const void* key() {
        static const char tag = 0;
        return &tag;
    }
    std::map<const void*, std::shared_ptr<void>> objects_;
};

struct Build {
    const std::shared_ptr<const Foundation>& foundation;
    const Catalogs& catalogs;
    SharedObjects& shared;
};

// Builds one service. Throws Failure with the text that ends the start.
using Factory = BuiltService (*)(Build& build);

// What a background load of stored state reports its end to (the foundation's Loads), and how
// long the loads are held back.
std::function<void(std::exception_ptr)> load_finished(const Foundation& foundation);
std::chrono::milliseconds load_pause(const Foundation& foundation);

// A factory's load of its service's stored state, run once the server answers: calls
// `(service.*start)(stored..., finished, pause)` with `load_finished` and `load_pause`. An
// AwsError it throws at once (a store it refuses) ends the start as Failure.
template <class Service, class Start, class... Stored>
    requires std::is_member_function_pointer_v<Start>
void start_logged(const Foundation& foundation, Service& service, Start start,
                  Stored&&... stored) {
    try {
        (service.*start)(std::forward<Stored>(stored)..., load_finished(foundation),
                         load_pause(foundation));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

// As above, through the service's `start_loading`.
template <class Service, class... Stored>
void start_logged(const Foundation& foundation, Service& service, Stored&&... stored) {
    start_logged(foundation, service, &Service::start_loading, std::forward<Stored>(stored)...);
}

}  // namespace quoravin
