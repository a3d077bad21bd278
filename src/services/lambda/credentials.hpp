// Execution-role credentials of function containers: the environment names a function may not
// set while containers receive credentials, the errors a refused role gives, and `Leases`, the
// table of credentials issued per function version. Leases is shared by the Lambda service
// object and safe for any number of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/lambda/function.hpp"
#include "models/workload.hpp"
#include "services/lambda/forward.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin::services::lambda::credentials {

// Lifetime asked for each issue; IAM may cut it to the role's maximum.
inline constexpr std::int64_t requested_seconds = 3600;
// Credentials are renewed once no more than the function timeout plus this margin is left.
inline constexpr std::int64_t renewal_margin_seconds = 300;

// Whether the invocation path sets the variable itself (compared exactly).
bool is_reserved(std::string_view name);
// The reserved names among the variables, in the map's (ascending) order.
std::vector<std::string> reserved_names(const std::map<std::string, std::string>& variables);
// "InvalidParameterValueException" (400) naming the reserved keys, joined with ", ".
AwsError reserved_keys(const std::vector<std::string>& names);
// Throws reserved_keys of the reserved names among the variables, when there is one.
void refuse_reserved(const std::map<std::string, std::string>& variables);
// How a refused role answers an invocation: the quota is "TooManyRequestsException" (429), an
// internal failure "ServiceException" (500) with its own text, a missing, untrusted or replaced
// role "AccessDeniedException" (502).
AwsError assumption_failure(std::string_view role,
                            const models::workload::WorkloadCredentialError& failure);
// How a refused role answers CreateFunction and UpdateFunctionConfiguration: an internal failure
// "ServiceException" (500) with its text, else "InvalidParameterValueException" (400).
AwsError admission_failure(const models::workload::WorkloadCredentialError& failure);

using Instant = std::chrono::system_clock::time_point;

// An earlier access key of the same function version, replaced before it expired.
struct Superseded {
    std::string access_key_id;
    Instant expiration;
    bool operator==(const Superseded&) const = default;
};

// One issue of credentials for one function version. Holds a secret: never logged.
struct Lease {
    std::string id;        // new for every issue
    std::string revision;  // the configuration's revision they were issued for
    models::workload::WorkloadCredentials credentials;
    std::vector<Superseded> history;
};

class Leases {
  public:
    Leases(std::shared_ptr<workload_identity::WorkloadSessions> sessions,
           std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const ids::IdSource> ids);
    Leases(const Leases&) = delete;
    Leases& operator=(const Leases&) = delete;

    // The lease of the function version: the held one while it was issued for the same revision
    // and role id and outlives the function's timeout plus the margin, else a new one. Before a
    // new issue `exists` is called and may throw (the version was deleted meanwhile). Throws
    // assumption_failure when IAM refuses; a failure leaves the table as it was. Invocations of
    // one version wait for each other here; those of other versions do not.
    std::shared_ptr<const Lease> lease(const models::lambda::LambdaFunction& function,
                                       const std::string& role_id,
                                       const std::function<void()>& exists);
    // Removes the leases of the function (of that version only, when given) and revokes every
    // unexpired key they hold, the superseded ones first. A failed revocation is logged as a
    // warning and the next one tried.
    void revoke(const std::string& function_arn, const std::optional<std::string>& version);
    // The lease held for the version, if any.
    std::shared_ptr<const Lease> held(const std::string& function_arn,
                                      const std::string& version) const;
    // How many versions hold a lease.
    std::size_t size() const;

  private:
    using Key = std::pair<std::string, std::string>;
    // One version's lease; its mutex is held across the issue so that one version obtains one
    // lease however many invocations arrive at once. `removed` tells a waiter that revocation
    // took the entry out of the table.
    struct Entry {
        std::mutex mutex;
        std::shared_ptr<const Lease> lease;
        bool removed = false;
    };

    std::shared_ptr<Entry> entry(const Key& key);
    void forget(const Key& key, const std::shared_ptr<Entry>& entry);
    std::shared_ptr<const Lease> renewed(const models::lambda::LambdaFunction& function,
                                         const std::shared_ptr<const Lease>& previous);

    std::shared_ptr<workload_identity::WorkloadSessions> sessions_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    // Guards the map only; never held while an entry's mutex is awaited.
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<Entry>> entries_;
};

}  // namespace quoravin::services::lambda::credentials
