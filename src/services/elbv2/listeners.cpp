// Listeners of Elbv2 and balancer deletion: the operations that may call the certificate source.
// They check and reserve under the state lock, call the source with the lock released, then
// commit or release under it again. A balancer with a certificate call in flight is busy: every
// other certificate change on it, and every listener or balancer deletion, waits until it is not.
#include <algorithm>
#include <exception>

#include "services/elbv2/access.hpp"
#include "services/elbv2/catalog.hpp"

namespace quoravin::services::elbv2 {

using catalog::invalid;
using catalog::not_found;

namespace {

// Takes the balancer out of the busy set and wakes the waiters, whatever ends the call.
class BusyMark {
  public:
    BusyMark(std::set<std::string>& busy, std::condition_variable_any& released,
             std::string balancer_arn)
        : busy_(busy), released_(released), balancer_arn_(std::move(balancer_arn)) {
        busy_.insert(balancer_arn_);
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    // Runs with the lock held.
    ~BusyMark() {
        busy_.erase(balancer_arn_);
        released_.notify_all();
    }

  private:
    std::set<std::string>& busy_;
    std::condition_variable_any& released_;
    std::string balancer_arn_;
};

// The listener on `port` of the balancer, forwarding to the group, as a creation makes it; refused
// as a creation refuses ("TargetGroupNotFound", the VPC check, "DuplicateListener"). Under the
// exclusive lock.
Listener new_listener(const Elbv2& elbv2, const Region& region, const State& state,
                      const LoadBalancer& balancer, const std::string& group_arn,
                      std::uint16_t port) {
    const auto* group = state.group(group_arn);
    if (group == nullptr) throw not_found("TargetGroupNotFound");
    if (!group->lambda() && group->vpc_id != balancer.vpc_id) {
        throw invalid("Target group and load balancer must share a VPC");
    }
    if (state.ports.contains({balancer.arn, port})) throw not_found("DuplicateListener");
    Listener listener;
    listener.arn = elbv2.arn(region, "listener/app", balancer.name);
    listener.load_balancer_arn = balancer.arn;
    listener.target_group_arn = group_arn;
    listener.port = port;
    return listener;
}

}  // namespace

Listener Elbv2::create_listener(const Region& region, const std::string& balancer_arn,
                                const std::string& group_arn, std::uint16_t port) {
    if (port != http_port_) throw invalid("Listener port must equal the quoravin HTTP port");
    auto lock = Access::exclusive(*this);
    auto& state = Access::write(*this, region);
    const auto* balancer = state.balancer(balancer_arn);
    if (balancer == nullptr) throw not_found("LoadBalancerNotFound");
    auto listener = new_listener(*this, region, state, *balancer, group_arn, port);
    state.put_listener(listener);
    return listener;
}

Listener Elbv2::create_https_listener(const Region& region, const std::string& balancer_arn,
                                      const std::string& group_arn, std::uint16_t port,
                                      const std::string& certificate_arn) {
    if (!certificates_ || port != tls_port_) {
        throw invalid("HTTPS port must equal the configured local TLS listener port");
    }
    auto lock = Access::exclusive(*this);
    auto& state = Access::write(*this, region);
    const LoadBalancer* balancer = nullptr;
    for (;;) {
        balancer = state.balancer(balancer_arn);
        if (balancer == nullptr) throw not_found("LoadBalancerNotFound");
        if (!busy_.contains(balancer_arn)) break;
        released_.wait(lock);
    }
    auto listener = new_listener(*this, region, state, *balancer, group_arn, port);
    listener.certificate_arn = certificate_arn;

    BusyMark mark(busy_, released_, balancer_arn);
    state.reserve(listener);
    lock.unlock();
    try {
        certificates_->attach(region, certificate_arn, listener.arn);
    } catch (...) {
        lock.lock();
        state.release(listener.arn, false);
        throw;
    }
    lock.lock();
    state.release(listener.arn, true);
    return listener;
}

Listener Elbv2::replace_listener_certificate(const Region& region, const std::string& listener_arn,
                                             const std::string& certificate_arn) {
    auto lock = Access::exclusive(*this);
    auto& state = Access::write(*this, region);
    const Listener* listener = nullptr;
    for (;;) {
        listener = state.listener(listener_arn);
        if (listener == nullptr) throw not_found("ListenerNotFound");
        if (!busy_.contains(listener->load_balancer_arn)) break;
        released_.wait(lock);
    }
    if (!listener->certificate_arn) {
        throw invalid("Certificate replacement requires an HTTPS listener");
    }
    if (*listener->certificate_arn == certificate_arn) return *listener;
    if (!certificates_) throw invalid("TLS listener is not configured");
    const auto old_certificate = *listener->certificate_arn;

    BusyMark mark(busy_, released_, listener->load_balancer_arn);
    lock.unlock();
    try {
        certificates_->attach(region, certificate_arn, listener_arn);
    } catch (...) {
        lock.lock();
        throw;
    }
    try {
        certificates_->detach(region, old_certificate, listener_arn);
    } catch (...) {
        const auto error = std::current_exception();
        try {
            certificates_->detach(region, certificate_arn, listener_arn);
        } catch (...) {
        }
        lock.lock();
        std::rethrow_exception(error);
    }
    lock.lock();
    // Deletions wait while the balancer is busy, so the listener is still there.
    auto updated = *state.listener(listener_arn);
    updated.certificate_arn = certificate_arn;
    state.put_listener(updated);
    return updated;
}

void Elbv2::delete_listener(const Region& region, const std::string& arn) {
    auto lock = Access::exclusive(*this);
    auto& state = Access::write(*this, region);
    const Listener* listener = nullptr;
    for (;;) {
        listener = state.listener(arn);
        if (listener == nullptr) throw not_found("ListenerNotFound");
        if (!busy_.contains(listener->load_balancer_arn)) break;
        released_.wait(lock);
    }
    if (!listener->certificate_arn) {
        state.erase_listener(arn);
        return;
    }
    const auto certificate = *listener->certificate_arn;
    BusyMark mark(busy_, released_, listener->load_balancer_arn);
    lock.unlock();
    try {
        certificates_->detach(region, certificate, arn);
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    state.erase_listener(arn);
}

void Elbv2::delete_balancer(const Region& region, const std::string& arn) {
    auto lock = Access::exclusive(*this);
    auto& state = Access::write(*this, region);
    const LoadBalancer* balancer = nullptr;
    for (;;) {
        balancer = state.balancer(arn);
        if (balancer == nullptr) throw not_found("LoadBalancerNotFound");
        if (!busy_.contains(arn)) break;
        released_.wait(lock);
    }
    // (certificate, listener) of each HTTPS listener, in listener ARN order.
    std::vector<std::pair<std::string, std::string>> attached;
    for (const auto& listener_arn : state.listeners_of(arn)) {
        const auto* listener = state.listener(listener_arn);
        if (listener != nullptr && listener->certificate_arn) {
            attached.emplace_back(*listener->certificate_arn, listener_arn);
        }
    }
    const auto commit = [&] {
        dns_names_.erase(state.balancer(arn)->dns_name);
        state.erase_balancer(arn);
    };
    if (attached.empty() || !certificates_) {
        commit();
        return;
    }
    BusyMark mark(busy_, released_, arn);
    lock.unlock();
    std::size_t detached = 0;
    try {
        for (; detached < attached.size(); ++detached) {
            certificates_->detach(region, attached[detached].first, attached[detached].second);
        }
    } catch (...) {
        const auto error = std::current_exception();
        for (std::size_t i = 0; i < detached; ++i) {
            try {
                certificates_->attach(region, attached[i].first, attached[i].second);
            } catch (...) {
            }
        }
        lock.lock();
        std::rethrow_exception(error);
    }
    lock.lock();
    commit();
}

std::vector<Listener> Elbv2::listeners(const Region& region, const std::vector<std::string>& arns,
                                       const std::optional<std::string>& balancer_arn) const {
    auto lock = Access::shared(*this);
    const auto& state = Access::read(*this, region);
    std::vector<Listener> candidates;
    if (balancer_arn) {
        if (state.balancer(*balancer_arn) == nullptr) throw not_found("LoadBalancerNotFound");
        for (const auto& listener_arn : state.listeners_of(*balancer_arn)) {
            if (const auto* listener = state.listener(listener_arn))
                candidates.push_back(*listener);
        }
    } else if (!arns.empty()) {
        for (const auto& arn : std::set<std::string>(arns.begin(), arns.end())) {
            if (const auto* listener = state.listener(arn)) candidates.push_back(*listener);
        }
    } else {
        for (const auto& entry : state.listeners) candidates.push_back(entry.second);
    }
    return catalog::select(candidates, arns, {}, "ListenerNotFound",
                           [](const Listener&) { return std::string_view(); });
}

}  // namespace quoravin::services::elbv2
