#include "services/sns/context.hpp"

#include "models/aws/arn.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"

namespace quoravin::services::sns {

Context::Context(std::string account, std::shared_ptr<const clock::Clock> clock,
                 std::shared_ptr<const ids::IdSource> ids)
    : account_(std::move(account)), clock_(std::move(clock)), ids_(std::move(ids)) {}

void Context::set_names(std::shared_ptr<const invocation::Resolver> names) {
    std::lock_guard lock(links_);
    names_ = std::move(names);
}

std::shared_ptr<const invocation::Resolver> Context::names() const {
    std::lock_guard lock(links_);
    return names_;
}

std::int64_t Context::now() const { return clock::millis(clock_->now()); }

void Context::scope(std::string_view region, std::string_view arn, std::string_view service) const {
    // Only the resource's first ":"-part is examined.
    const auto parsed = models::aws::Arn::parse(arn);
    const bool accepted = parsed && parsed->partition == models::aws::installation_partition &&
                          parsed->service == service && parsed->region == region &&
                          parsed->account == account_ && !parsed->resource_type(":").empty();
    if (!accepted)
        throw AwsError("InvalidParameter", "ARN must name a resource in this account and region",
                       400);
}

const Topic& Context::topic(const State& state, std::string_view region,
                            std::string_view arn) const {
    scope(region, arn, "sns");
    const auto* found = state.topic(std::string(arn));
    if (found == nullptr) throw AwsError("NotFound", "Resource does not exist", 404);
    return *found;
}

const Subscription& Context::sub(const State& state, std::string_view region,
                                 std::string_view arn) const {
    scope(region, arn, "sns");
    const auto* found = state.subscription(std::string(arn));
    if (found == nullptr) throw AwsError("NotFound", "Resource does not exist", 404);
    return *found;
}

}  // namespace quoravin::services::sns
