// The one shape in which main/ builds a service: a factory takes the `Build` of this start (the
// foundation, the catalog registry and the objects the factories before it kept) and gives the
// built service, after keeping in the `Build` what later factories and the serving loop take
// from it. Used on the start thread only; `SharedObjects` is read-only once the start is over.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "models/failure.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin {

struct Foundation;
class Catalogs;

// A service the assembly has built: its endpoint, and what it does when the server starts and
// stops (either may be empty).
struct BuiltService {
    std::string name;
    models::service::EndpointHandle endpoint;
    std::function<void(const models::service::Serving&)> start = {};
    std::function<void(models::service::Stopping, const models::service::Serving&)> stop = {};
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

}  // namespace quoravin
