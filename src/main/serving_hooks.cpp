/*
 * Collects what each built service offers beside its endpoint, then runs the opened listeners.
 * Listener factories and certificate sources move in here service by service; the factories are
 * later called with the serving settings, and each listener they return gets a branch that waits
 * on one shared stop signal. Serving and closing must come in that order.
 */
#include "main/serving_hooks.hpp"

#include <utility>

#include "models/failure.hpp"
#include "routes/tls/certificates.hpp"

namespace quoravin {

void ServingHooks::take(BuiltService& service) {
    for (auto& open : service.listeners) listeners_.push_back(std::move(open));
    service.listeners.clear();
    if (service.host_certificates) hosts_.push_back(std::move(service.host_certificates));
    // Checked after the listeners and host source have moved, so a refused service has already
    // given those up.
    if (service.certificate_materials) {
        if (materials_) {
            throw Failure("certificate material given by both " + materials_from_ + " and " +
                          service.name);
        }
        materials_ = std::move(service.certificate_materials);
        materials_from_ = service.name;
    }
}

std::shared_ptr<const routes::tls::CertificateResolver> ServingHooks::certificates() const {
    return std::make_shared<const routes::tls::Certificates>(hosts_, materials_);
}

OpenedListeners::OpenedListeners(const std::vector<OpenListener>& open,
                                 const models::service::Serving& serving) {
    for (const auto& listener : open) {
        // A factory may return null, and its listener is then skipped. If one throws, the members
        // already built are destroyed, which closes the listeners opened before it.
        if (auto opened = listener(serving)) listeners_.push_back(std::move(opened));
    }
}

void OpenedListeners::serve(Outcome& outcome, const services::lifecycle::ShutdownHandle& shutdown) {
    for (auto& listener : listeners_) {
        auto what = listener->announcement();
        // The branch refers to an element of `listeners_`, so that vector must stay unchanged
        // until the branch is joined.
        branches_.emplace_back(outcome, shutdown,
                               what.empty() ? "a service's listener" : "the listener of " + what,
                               [&listener, this] { return listener->serve(stop_); });
    }
}

std::vector<std::string> OpenedListeners::announcements() const {
    std::vector<std::string> out;
    for (const auto& listener : listeners_) {
        if (auto text = listener->announcement(); !text.empty()) out.push_back(std::move(text));
    }
    return out;
}

void OpenedListeners::close() {
    // Signalled before the joins: a listener that serves until stopped would otherwise keep its
    // join waiting forever.
    stop_.signal();
    for (auto& branch : branches_) branch.join();
    branches_.clear();
    // In the order opened.
    for (auto& listener : listeners_) listener.reset();
    listeners_.clear();
}

}  // namespace quoravin
