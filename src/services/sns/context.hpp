// Context: what SNS's operations read of the service besides its state — the account, the time,
// the identifiers, the delivery adapters wired in, and the checks of an ARN against this account
// and region with the lookups of a topic or subscription by ARN. Owned by Sns, which hands it to
// every operation; the adapters are set before the service is shared, except the names, which a
// leaf lock guards. Safe to read from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "services/engine/forward.hpp"
#include "services/sns/records.hpp"

namespace quoravin::services::invocation {
class FunctionInvocation;
class MessageQueues;
class Resolver;
}  // namespace quoravin::services::invocation

namespace quoravin::services::sns {

class Context {
  public:
    Context(std::string account, std::shared_ptr<const clock::Clock> clock,
            std::shared_ptr<const ids::IdSource> ids);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The adapters of "sqs" and "lambda" deliveries (null: that protocol is unavailable); before
    // the service is shared.
    void set_sqs(std::shared_ptr<invocation::MessageQueues> sqs) { sqs_ = std::move(sqs); }
    void set_functions(std::shared_ptr<const invocation::FunctionInvocation> functions) {
        functions_ = std::move(functions);
    }
    // The system's own names; may come after the service is shared.
    void set_names(std::shared_ptr<const invocation::Resolver> names);

    // The current time in milliseconds since the Unix epoch.
    std::int64_t now() const;
    const std::string& account() const { return account_; }
    const ids::IdSource& ids() const { return *ids_; }
    // The adapters as set; null before.
    invocation::MessageQueues* sqs() const { return sqs_.get(); }
    const invocation::FunctionInvocation* functions() const { return functions_.get(); }
    std::shared_ptr<const invocation::Resolver> names() const;

    // Refuses with "ARN must name a resource in this account and region" an ARN whose first six
    // ":"-parts are not "arn", "aws", `service`, `region`, the account and a non-empty resource.
    void scope(std::string_view region, std::string_view arn, std::string_view service) const;
    // The topic or subscription stored under the ARN (after `scope` for "sns"), else "NotFound".
    const Topic& topic(const State& state, std::string_view region, std::string_view arn) const;
    const Subscription& sub(const State& state, std::string_view region,
                            std::string_view arn) const;

  private:
    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<invocation::MessageQueues> sqs_;
    std::shared_ptr<const invocation::FunctionInvocation> functions_;
    // A leaf lock over `names_`, which the assembly hands over once Route 53 is built.
    mutable std::mutex links_;
    std::shared_ptr<const invocation::Resolver> names_;
};

}  // namespace quoravin::services::sns
