// LambdaState: what the components of the Lambda service share: the account, the function
// catalog (in memory only; every start begins without functions), the code packages, the
// runtimes, the name locks and the collaborators the assembly hands over. The service (`Lambda`,
// lambda.hpp) owns it; the components (components.hpp) reference it and keep no copy. The
// collaborators are set before the service is shared; after that it is safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "models/lambda/function.hpp"
#include "models/region.hpp"
#include "services/lambda/catalog.hpp"
#include "services/lambda/credentials.hpp"
#include "services/lambda/events.hpp"
#include "services/lambda/forward.hpp"
#include "services/lambda/invoke.hpp"
#include "services/lambda/lost_calls.hpp"
#include "services/lambda/packages.hpp"
#include "services/lambda/pool.hpp"
#include "services/lambda/validation.hpp"
#include "services/workload_identity/workload_sessions.hpp"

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

struct LambdaParts {
    std::string account;
    packages::Packages packages;
    validation::Runtimes runtimes;
    std::shared_ptr<background::Background> background;
    std::shared_ptr<const ids::IdSource> ids;
    std::shared_ptr<const clock::Clock> clock;
};

// The parts the assembly gives, then what the service makes and the collaborators it is handed.
struct LambdaState : LambdaParts {
    explicit LambdaState(LambdaParts parts);
    LambdaState(const LambdaState&) = delete;
    LambdaState& operator=(const LambdaState&) = delete;

    // models::lambda::function_arn of the reference in the region and the account.
    std::string shown_arn(const Region& region, const FunctionRef& reference) const;
    // The configuration the reference names, shared with the stored record (no copy). Throws the
    // not-found errors.
    std::shared_ptr<const LambdaFunction> resolve(const Region& region,
                                                  const FunctionRef& reference) const;
    // Sends the change notice of the function to the hub, when there is one.
    void notice(const Region& region, const std::string& name) const;
    // The pool, or 500 "ServiceException" when the service has none.
    pool::WarmPool& warm_pool() const;

    catalog::Catalog catalog;
    NameLocks names;
    std::weak_ptr<observability::Observability> observability;
    std::shared_ptr<pool::WarmPool> pool;
    std::shared_ptr<const invoke::FunctionLogs> logs;
    std::shared_ptr<events::EventQueues> events;
    std::shared_ptr<LostCalls> lost_calls;
    std::optional<workload_identity::WorkloadCredentialSource> workload;
    std::shared_ptr<credentials::Leases> leases;
};

}  // namespace quoravin::services::lambda
