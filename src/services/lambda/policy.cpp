// The resource policy of the Lambda service.
#include "services/lambda/policy.hpp"

#include "services/lambda/access.hpp"
#include "services/lambda/errors.hpp"

namespace quoravin::services::lambda {

namespace {

std::string policy_key(const FunctionRef& reference) { return reference.qualifier.value_or(""); }

}  // namespace

nlohmann::json ResourcePolicy::add_permission(const Region& region, const FunctionRef& reference,
                                              const models::lambda::Permission& permission) {
    auto added = state_.catalog.revise(
        region.name(), reference.name, state_.shown_arn(region, reference),
        [&](models::lambda::FunctionRecord& record) {
            return catalog::add_permission(record, reference.qualifier, permission);
        });
    state_.notice(region, reference.name);
    return added;
}

void ResourcePolicy::remove_permission(const Region& region, const FunctionRef& reference,
                                       const std::string& statement_id) {
    state_.catalog.revise(region.name(), reference.name, state_.shown_arn(region, reference),
                          [&](models::lambda::FunctionRecord& record) {
                              catalog::remove_permission(record, reference.qualifier, statement_id);
                              return 0;
                          });
    state_.notice(region, reference.name);
}

std::string ResourcePolicy::document(const Region& region, const FunctionRef& reference) const {
    auto found = stored(region, reference);
    if (!found) {
        throw AwsError("ResourceNotFoundException", "The resource you requested does not exist.",
                       404);
    }
    return std::move(*found);
}

std::optional<std::string> ResourcePolicy::stored(const Region& region,
                                                  const FunctionRef& reference) const {
    auto record =
        state_.catalog.record(region.name(), reference.name, state_.shown_arn(region, reference));
    catalog::resolve(*record, reference.qualifier);
    auto found = record->policy.find(policy_key(reference));
    if (found == record->policy.end() || found->second.empty()) return std::nullopt;
    return access::document(found->second);
}

bool ResourcePolicy::allows_service(const Region& region, const FunctionRef& reference,
                                    std::string_view service, std::string_view source_arn,
                                    std::string_view source_account) const {
    // The stored record is shared, not copied: the test costs the same however many functions
    // or versions there are.
    auto record = state_.catalog.lookup(region.name(), reference.name);
    if (!record) throw errors::function_not_found(state_.shown_arn(region, reference));
    catalog::resolve(*record, reference.qualifier);
    auto found = record->policy.find(policy_key(reference));
    if (found == record->policy.end()) return false;
    return access::allows(found->second, service, source_arn, source_account);
}

}  // namespace quoravin::services::lambda
