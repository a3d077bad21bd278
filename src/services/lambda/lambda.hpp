// Lambda: the service object of the Lambda API. Holds the function catalog (in memory only; every
// start begins without functions), the code packages and the collaborators the operations need.
// Built once by the assembly and shared by the request layer and every service that names a
// function; safe for concurrent calls.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include "models/lambda/function.hpp"
#include "models/lambda/invocation.hpp"
#include "models/region.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/service_functions.hpp"
#include "services/lambda/catalog.hpp"
#include "services/lambda/credentials.hpp"
#include "services/lambda/events.hpp"
#include "services/lambda/invoke.hpp"
#include "services/lambda/lost_calls.hpp"
#include "services/lambda/packages.hpp"
#include "services/lambda/pool.hpp"
#include "services/lambda/validation.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin::services::clock {
class Clock;
}
namespace quoravin::services::ids {
class IdSource;
}
namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::observability {
class Observability;
}

namespace quoravin::services::lambda {

using models::lambda::FunctionRef;
using models::lambda::LambdaFunction;

// A reference to the whole function of that name.
FunctionRef unqualified(std::string name);

// One mutex per (region, function name), made when first held and dropped when its last holder
// lets go, so that the table holds only the names in use. Keeps a name's code tree from being
// written by one request while another removes it.
class NameLocks {
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;
    };

  public:
    class Held {
      public:
        Held(NameLocks& locks, std::string key);
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();

      private:
        NameLocks& locks_;
        std::string key_;
        Entry* entry_;
    };
    Held hold(std::string_view region, std::string_view name);
    // Names with a holder or a waiter now.
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// The new code of an existing function: its package, revision and time.
struct CodeChange {
    std::string revision_id;
    models::lambda::CodePackage package;
    models::lambda::Instant time;
};

struct LambdaParts {
    std::string account;
    packages::Packages packages;
    validation::Runtimes runtimes;
    std::shared_ptr<background::Background> background;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
};

class Lambda final : public invocation::FunctionInvocation,
                     public invocation::ServiceFunctions {
  public:
    explicit Lambda(LambdaParts parts);

    // Change notices go to this hub while it exists; the service does not keep it alive.
    Lambda& with_observability(const std::shared_ptr<observability::Observability>& hub);
    // Functions run in this pool's containers; without one every invocation fails.
    Lambda& with_pool(std::shared_ptr<pool::WarmPool> pool);
    // Function output is copied there; without it logs are read only for a log tail.
    Lambda& with_logs(std::shared_ptr<const invoke::FunctionLogs> logs);
    // Containers receive credentials of their execution role from this source; without one they
    // get none and no environment name is reserved. Replaces an earlier source and its leases.
    Lambda& with_workload_credentials(workload_identity::WorkloadCredentialSource source);

    // "arn:aws:lambda:{region}:{account}:function:{name}", then ":{qualifier}" when it has one.
    std::string shown_arn(const Region& region, const FunctionRef& reference) const;
    // The configuration the reference names, shared with the stored record (no copy). Throws the
    // not-found errors.
    std::shared_ptr<const LambdaFunction> resolve(const Region& region,
                                                  const FunctionRef& reference) const override;
    // The configuration with the function's tags, both shared with the stored record.
    std::pair<std::shared_ptr<const LambdaFunction>,
              std::shared_ptr<const std::map<std::string, std::string>>>
    function(const Region& region, const FunctionRef& reference) const;
    // Every function of the region, as their "$LATEST" configurations, in name order.
    std::vector<catalog::Record> functions(const Region& region) const;

    // The "$LATEST" configuration a creation request makes.
    LambdaFunction function_from(const Region& region, const models::lambda::NewFunction& request,
                                 models::lambda::CodePackage package,
                                 std::string revision_id) const;
    // Checks, stores the code, then the function; on a lost race the code is released again.
    // Returns the new "$LATEST", or the published version when the request asks to publish.
    LambdaFunction create_function(const Region& region, models::lambda::NewFunction request);
    // Replaces the code of "$LATEST": checks and stores the new package, releases the old one
    // unless a published version runs it, and publishes when asked. Returns the new "$LATEST" or
    // the published version.
    LambdaFunction update_code(const Region& region, const FunctionRef& reference,
                               const models::lambda::FunctionCode& code, bool publish);
    // "$LATEST" takes the package; returns the record as it was and the new "$LATEST".
    std::pair<catalog::Record, LambdaFunction> revise(const Region& region,
                                                      const FunctionRef& reference,
                                                      CodeChange change);
    // Checks the named settings and applies them to "$LATEST" with a new revision.
    LambdaFunction update_configuration(const Region& region, const FunctionRef& reference,
                                        const models::lambda::ConfigurationChange& change);
    // The whole function without a qualifier, else the published version it names. Code that
    // nothing uses any more is removed and the containers are retired in the background.
    void delete_function(const Region& region, const FunctionRef& reference);
    // Removes the function's containers (of one version, when given) in the background.
    void retire(const std::string& function_arn, const std::optional<std::string>& version) const;

    // Versions and aliases.
    // Publishes "$LATEST" unless the newest version holds its revision; sends the change notice.
    LambdaFunction publish_version(const Region& region, const FunctionRef& reference,
                                   std::string_view description);
    // "$LATEST", then the published versions in number order.
    std::vector<LambdaFunction> versions(const Region& region, const FunctionRef& reference) const;
    models::lambda::Alias create_alias(const Region& region, const FunctionRef& reference,
                                       std::string_view name, std::string_view function_version,
                                       std::string_view description);
    models::lambda::Alias alias(const Region& region, const FunctionRef& reference,
                                std::string_view name) const;
    // In name order; with a filter only the aliases created with exactly that version text.
    std::vector<models::lambda::Alias> aliases(const Region& region, const FunctionRef& reference,
                                               const std::optional<std::string>& filter) const;
    void delete_alias(const Region& region, const FunctionRef& reference, std::string_view name);

    // The resource policy and tags.
    // Returns the statement added under the reference's qualifier.
    nlohmann::json add_permission(const Region& region, const FunctionRef& reference,
                                  const models::lambda::Permission& permission);
    void remove_permission(const Region& region, const FunctionRef& reference,
                           const std::string& statement_id);
    // The policy document of the qualifier's statements; 404 when there are none.
    std::string policy(const Region& region, const FunctionRef& reference) const;
    // Whether the policy lets the AWS service principal invoke the function from that source.
    bool allows_service(const Region& region, const FunctionRef& reference,
                        std::string_view service, std::string_view source_arn,
                        std::string_view source_account) const override;
    void tag(const Region& region, const std::string& name,
             const std::map<std::string, std::string>& tags);
    void untag(const Region& region, const std::string& name,
               const std::vector<std::string>& keys);
    std::map<std::string, std::string> tags(const Region& region, const std::string& name) const;

    // Runs the function now and waits for its result. `request_id` names the invocation to the
    // runtime (a new one when empty). Throws the payload, lookup and runtime errors; a function
    // error or a time-out is a result.
    models::lambda::InvocationResult invoke(const Region& region, const FunctionRef& reference,
                                            std::string_view payload, bool log_tail,
                                            const std::string& request_id = {}) const override;
    // `invoke` for one call of a client whose SDK may send it again: `call` is the
    // "amz-sdk-invocation-id" that all its attempts carry (empty: none). Once an attempt lost
    // its runtime after the event reached it (500 "ServiceException"), the later attempts of
    // the call run nothing and get that error again, so that the function runs at most once.
    models::lambda::InvocationResult invoke_call(const Region& region,
                                                 const FunctionRef& reference,
                                                 std::string_view payload, bool log_tail,
                                                 const std::string& request_id,
                                                 const std::string& call) const;
    // Queues the invocation and returns the version that will run. Throws the checks' errors
    // and events::rate_exceeded() when the queues are full.
    std::string invoke_event(const Region& region, const FunctionRef& reference,
                             std::string_view payload, const std::string& request_id = {}) const;
    // Runs the function now in a container of its own (a fresh name, reaped after the
    // invocation), whose environment has `environment` in place of any variables of the same
    // names, and waits for its result. Throws as `invoke`; a function error is a result.
    models::lambda::InvocationResult invoke_with_environment(
        const Region& region, const FunctionRef& reference, std::string_view payload,
        const std::vector<std::pair<std::string, std::string>>& environment) const override;
    // The version an invocation would run; nothing is started.
    std::string dry_run(const Region& region, const FunctionRef& reference,
                        std::string_view payload) const;
    // What the pool runs for the configuration. Throws "InvalidParameterValueException" for a
    // zip function without a runtime or with one the installation has no image for.
    pool::RuntimeTarget target(const LambdaFunction& function) const;
    // The target with the execution role's credentials and the endpoint in its environment, and
    // a revision that changes with each new lease; without a credential source it passes
    // unchanged. Throws credentials::assumption_failure when the role is refused, and the
    // not-found error when the version vanished before credentials were issued.
    pool::RuntimeTarget credentialed(const LambdaFunction& function,
                                     pool::RuntimeTarget target) const;
    // The role's unique id to store with the configuration; none without a credential source.
    // Throws credentials::admission_failure when the role is missing or does not trust Lambda.
    std::optional<std::string> admit_role(std::string_view role) const;
    // Refuses variables the invocation path sets itself, only while credentials are handed out.
    void check_reserved(const std::map<std::string, std::string>& variables) const;
    // Ends the credential leases of a deleted function (of one version, when given) and revokes
    // their unexpired keys. Runs after the catalog change, also when releasing the code failed.
    void revoke_leases(const std::string& function_arn,
                       const std::optional<std::string>& version) const;

    // FunctionInvocation, for other services.
    invocation::FunctionOutcome invoke(std::string_view region, std::string_view function,
                                       const nlohmann::json& event) const override;
    void invoke_async(std::string_view region, std::string_view function,
                      const nlohmann::json& event) const override;

    // Removes the idle function containers, waiting at most `deadline`.
    void stop(std::chrono::milliseconds deadline) const;

    const validation::Runtimes& runtimes() const { return runtimes_; }
    const packages::Packages& packages() const { return packages_; }

  private:
    void notice(const Region& region, const std::string& name) const;
    pool::WarmPool& warm_pool() const;
    // The configuration, its target with credentials, and the posted event.
    struct Prepared {
        std::shared_ptr<const LambdaFunction> function;
        pool::RuntimeTarget target;
        std::string event;
        clients::invocation_channel::Headers headers;
    };
    Prepared prepare(const Region& region, const FunctionRef& reference, std::string_view payload,
                     const std::string& request_id) const;

    std::string account_;
    packages::Packages packages_;
    validation::Runtimes runtimes_;
    std::shared_ptr<background::Background> background_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
    catalog::Catalog catalog_;
    NameLocks names_;
    std::weak_ptr<observability::Observability> observability_;
    std::shared_ptr<pool::WarmPool> pool_;
    std::shared_ptr<const invoke::FunctionLogs> logs_;
    std::shared_ptr<events::EventQueues> events_;
    std::shared_ptr<LostCalls> lost_calls_;
    std::optional<workload_identity::WorkloadCredentialSource> workload_;
    std::shared_ptr<credentials::Leases> leases_;
};

}  // namespace quoravin::services::lambda
