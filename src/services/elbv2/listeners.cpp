// The Listeners component of ELBv2 and balancer deletion: the operations that may call the
// certificate source.
// They check and reserve under the state lock, call the source with the lock released, then
// commit or release under it again. A balancer with a certificate call in flight is busy: every
// other certificate change on it, and every listener or balancer deletion, waits until it is not.
#include <algorithm>
#include <exception>

#include "services/elbv2/catalog.hpp"
#include "services/elbv2/components.hpp"
#include "services/invocation/certificate_source.hpp"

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

const std::string& balancer_of(const LoadBalancer& balancer) { return balancer.arn; }
const std::string& balancer_of(const Listener& listener) { return listener.load_balancer_arn; }

// The record `find` gives, once its balancer has no certificate call in flight: until then the
// lock is released while waiting. Throws `missing` (a resource error) when there is no record.
template <class Find>
const auto* when_idle(Exclusive& lock, const std::set<std::string>& busy,
                      std::condition_variable_any& released, std::string_view missing, Find find) {
    for (;;) {
        const auto* record = find();
        if (record == nullptr) throw not_found(missing);
        if (!busy.contains(balancer_of(*record))) return record;
        released.wait(lock);
    }
}

// Runs `call` with the lock released and takes the lock again, whether it returns or throws.
template <class Call>
void unlocked(Exclusive& lock, Call call) {
    lock.unlock();
    try {
        call();
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
}

// The listener on `port` of the balancer, forwarding to the group, as a creation makes it; refused
// as a creation refuses ("TargetGroupNotFound", the VPC check, "DuplicateListener"). Under the
// exclusive lock.
Listener new_listener(const Shared& shared, const Region& region, const State& state,
                      const LoadBalancer& balancer, const std::string& group_arn,
                      std::uint16_t port) {
    const auto* group = state.group(group_arn);
    if (group == nullptr) throw not_found("TargetGroupNotFound");
    if (!group->lambda() && group->vpc_id != balancer.vpc_id) {
        throw invalid("Target group and load balancer must share a VPC");
    }
    if (state.ports.contains({balancer.arn, port})) throw not_found("DuplicateListener");
    Listener listener;
    listener.arn = shared.arn(region, "listener/app", balancer.name);
    listener.load_balancer_arn = balancer.arn;
    listener.target_group_arn = group_arn;
    listener.port = port;
    return listener;
}

}  // namespace

Listener Listeners::create(const Region& region, const std::string& balancer_arn,
                           const std::string& group_arn, std::uint16_t port) {
    if (port != state_.http_port) throw invalid("Listener port must equal the quoravin HTTP port");
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    const auto* balancer = state.balancer(balancer_arn);
    if (balancer == nullptr) throw not_found("LoadBalancerNotFound");
    auto listener = new_listener(state_, region, state, *balancer, group_arn, port);
    state.put_listener(listener);
    return listener;
}

Listener Listeners::create_https(const Region& region, const std::string& balancer_arn,
                                 const std::string& group_arn, std::uint16_t port,
                                 const std::string& certificate_arn) {
    auto* certificates = state_.certificates.get();
    if (certificates == nullptr || port != state_.tls_port()) {
        throw invalid("HTTPS port must equal the configured local TLS listener port");
    }
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    const auto* balancer = when_idle(lock, state_.busy, state_.released, "LoadBalancerNotFound",
                                     [&] { return state.balancer(balancer_arn); });
    auto listener = new_listener(state_, region, state, *balancer, group_arn, port);
    listener.certificate_arn = certificate_arn;

    BusyMark mark(state_.busy, state_.released, balancer_arn);
    state.reserve(listener);
    try {
        unlocked(lock, [&] { certificates->attach(region, certificate_arn, listener.arn); });
    } catch (...) {
        state.release(listener.arn, false);
        throw;
    }
    state.release(listener.arn, true);
    return listener;
}

Listener Listeners::replace_certificate(const Region& region, const std::string& listener_arn,
                                        const std::string& certificate_arn) {
    auto* certificates = state_.certificates.get();
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    const auto* listener = when_idle(lock, state_.busy, state_.released, "ListenerNotFound",
                                     [&] { return state.listener(listener_arn); });
    if (!listener->certificate_arn) {
        throw invalid("Certificate replacement requires an HTTPS listener");
    }
    if (*listener->certificate_arn == certificate_arn) return *listener;
    if (certificates == nullptr) throw invalid("TLS listener is not configured");
    const auto old_certificate = *listener->certificate_arn;

    BusyMark mark(state_.busy, state_.released, listener->load_balancer_arn);
    unlocked(lock, [&] {
        certificates->attach(region, certificate_arn, listener_arn);
        try {
            certificates->detach(region, old_certificate, listener_arn);
        } catch (...) {
            const auto error = std::current_exception();
            try {
                certificates->detach(region, certificate_arn, listener_arn);
            } catch (...) {
            }
            std::rethrow_exception(error);
        }
    });
    // Deletions wait while the balancer is busy, so the listener is still there.
    auto updated = *state.listener(listener_arn);
    updated.certificate_arn = certificate_arn;
    state.put_listener(updated);
    return updated;
}

void Listeners::remove(const Region& region, const std::string& arn) {
    auto* certificates = state_.certificates.get();
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    const auto* listener = when_idle(lock, state_.busy, state_.released, "ListenerNotFound",
                                     [&] { return state.listener(arn); });
    if (!listener->certificate_arn) {
        state.erase_listener(arn);
        return;
    }
    const auto certificate = *listener->certificate_arn;
    BusyMark mark(state_.busy, state_.released, listener->load_balancer_arn);
    unlocked(lock, [&] { certificates->detach(region, certificate, arn); });
    state.erase_listener(arn);
}

void Balancers::remove(const Region& region, const std::string& arn) {
    auto* certificates = state_.certificates.get();
    auto lock = state_.exclusive();
    auto& state = state_.write(region);
    when_idle(lock, state_.busy, state_.released, "LoadBalancerNotFound",
              [&] { return state.balancer(arn); });
    // (certificate, listener) of each HTTPS listener, in listener ARN order.
    std::vector<std::pair<std::string, std::string>> attached;
    for (const auto& listener_arn : state.listeners_of(arn)) {
        const auto* listener = state.listener(listener_arn);
        if (listener != nullptr && listener->certificate_arn) {
            attached.emplace_back(*listener->certificate_arn, listener_arn);
        }
    }
    const auto commit = [&] {
        state_.dns_names.erase(state.balancer(arn)->dns_name);
        state.erase_balancer(arn);
    };
    if (attached.empty() || certificates == nullptr) {
        commit();
        return;
    }
    BusyMark mark(state_.busy, state_.released, arn);
    unlocked(lock, [&] {
        std::size_t detached = 0;
        try {
            for (; detached < attached.size(); ++detached) {
                certificates->detach(region, attached[detached].first, attached[detached].second);
            }
        } catch (...) {
            const auto error = std::current_exception();
            for (std::size_t i = 0; i < detached; ++i) {
                try {
                    certificates->attach(region, attached[i].first, attached[i].second);
                } catch (...) {
                }
            }
            std::rethrow_exception(error);
        }
    });
    commit();
}

std::vector<Listener> Listeners::list(const Region& region, const std::vector<std::string>& arns,
                                      const std::optional<std::string>& balancer_arn) const {
    auto lock = state_.shared();
    const auto& state = state_.read(region);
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
