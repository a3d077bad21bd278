// The lock, region access and collaborators that the Elbv2 owner and its components share; for
// the files of services/elbv2 only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "services/elbv2/elbv2.hpp"

namespace quoravin::services::elbv2 {

using Exclusive = std::unique_lock<locks::WriterPreferringMutex>;
using Shared = std::shared_lock<locks::WriterPreferringMutex>;

class Elbv2::Access {
  public:
    static Exclusive exclusive(const Elbv2& elbv2) { return Exclusive(elbv2.mutex_); }
    static Shared shared(const Elbv2& elbv2) { return Shared(elbv2.mutex_); }

    // The region's state under a shared lock: an empty one for a region never written.
    static const State& read(const Elbv2& elbv2, const Region& region) {
        return elbv2.readable(region);
    }
    // The region's state under the exclusive lock, made empty when absent. References stay
    // valid across unlocking: regions are never removed.
    static State& write(Elbv2& elbv2, const Region& region) { return elbv2.writable(region); }

    // The collaborators, fixed once the service is assembled.
    static const invocation::VpcNetworks* ec2(const Elbv2& elbv2) { return elbv2.ec2_.get(); }
    static const ids::IdSource& ids(const Elbv2& elbv2) { return *elbv2.ids_; }
    static const clock::Clock& clock(const Elbv2& elbv2) { return *elbv2.clock_; }
    static invocation::CertificateSource* certificates(const Elbv2& elbv2) {
        return elbv2.certificates_.get();
    }
    static bool lambda_configured(const Elbv2& elbv2) { return elbv2.functions_ != nullptr; }

    // Under the exclusive lock: the DNS index, the busy balancers and the signal of their release.
    static auto& dns_names(Elbv2& elbv2) { return elbv2.dns_names_; }
    static std::set<std::string>& busy(Elbv2& elbv2) { return elbv2.busy_; }
    static std::condition_variable_any& released(Elbv2& elbv2) { return elbv2.released_; }
};

}  // namespace quoravin::services::elbv2
