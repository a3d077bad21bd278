/*
 * Keeps the service descriptors in one vector whose order drives everything that walks it:
 * services start from front to back and stop from back to front. Lookups by name share one scan,
 * and each caller gives an unregistered name its own fallback. A process-wide pointer lets code
 * without a registry at hand reach the one made known at start.
 */
#include "models/service_descriptor.hpp"

#include <algorithm>
#include <atomic>

namespace quoravin::models::service {

ServiceRegistry& ServiceRegistry::add(ServiceDescriptor descriptor) {
    auto same = std::find_if(descriptors_.begin(), descriptors_.end(),
                             [&](const auto& known) { return known.name == descriptor.name; });
    // Replacing in place keeps the service's position, and with it its turn in the start and stop
    // order.
    if (same != descriptors_.end()) {
        *same = std::move(descriptor);
    } else {
        descriptors_.push_back(std::move(descriptor));
    }
    return *this;
}

// The result points into the vector, so a later `add` may leave it dangling; look up only once
// registration is over.
const ServiceDescriptor* ServiceRegistry::find(std::string_view name) const {
    // A few dozen entries: a scan is cheaper than keeping a second index in step.
    for (const auto& descriptor : descriptors_) {
        if (descriptor.name == name) return &descriptor;
    }
    return nullptr;
}

const endpoint::Endpoint* ServiceRegistry::endpoint(std::string_view name) const {
    const auto* found = find(name);
    // Null covers both an unknown name and a registered service without an endpoint.
    return found == nullptr ? nullptr : found->endpoint.get();
}

request::Protocol ServiceRegistry::protocol(const AwsRequest& request) const {
    const auto* found = find(request.service.as_str());
    if (found == nullptr) return request::Protocol::Json;
    return found->protocol_of ? found->protocol_of(request) : found->protocol;
}

void ServiceRegistry::start(const Serving& serving) const {
    for (const auto& descriptor : descriptors_) {
        if (descriptor.start) descriptor.start(serving);
    }
}

void ServiceRegistry::stop(Stopping stage, const Serving& serving) const {
    // Reverse iterators: clang's reading of libstdc++ 12's views::reverse refuses this range.
    for (auto descriptor = descriptors_.rbegin(); descriptor != descriptors_.rend(); ++descriptor) {
        if (descriptor->stop) descriptor->stop(stage, serving);
    }
}

ServiceDescriptor json_service(std::string_view name, EndpointHandle endpoint,
                               std::string target) {
    ServiceDescriptor out;
    out.name = name;
    out.endpoint = std::move(endpoint);
    out.protocol = request::Protocol::Json;
    out.names_operations = true;
    out.classification.target_prefix = audit::fixed_prefix(std::move(target));
    return out;
}

namespace {

const ServiceRegistry none;
// Starts at the empty registry, so `known` has a registry to return even before `make_known`.
std::atomic<const ServiceRegistry*> known_rules{&none};

}  // namespace

void make_known(const ServiceRegistry& rules) {
    // Only the address is kept. The release store pairs with the acquire load in `known`, so a
    // thread that sees the pointer also sees the registry filled before it.
    known_rules.store(&rules, std::memory_order_release);
}

const ServiceRegistry& known() { return *known_rules.load(std::memory_order_acquire); }

}  // namespace quoravin::models::service
