// The resource policy and tag operations of the Lambda service.
#include "services/lambda/access.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/lambda.hpp"

namespace quoravin::services::lambda {

namespace {

std::string policy_key(const FunctionRef& reference) { return reference.qualifier.value_or(""); }

}  // namespace

nlohmann::json Lambda::add_permission(const Region& region, const FunctionRef& reference,
                                      const models::lambda::Permission& permission) {
    auto added = catalog_.revise(region.name(), reference.name, shown_arn(region, reference),
                                 [&](models::lambda::FunctionRecord& record) {
                                     return catalog::add_permission(record, reference.qualifier,
                                                                    permission);
                                 });
    notice(region, reference.name);
    return added;
}

void Lambda::remove_permission(const Region& region, const FunctionRef& reference,
                               const std::string& statement_id) {
    catalog_.revise(region.name(), reference.name, shown_arn(region, reference),
                    [&](models::lambda::FunctionRecord& record) {
                        catalog::remove_permission(record, reference.qualifier, statement_id);
                        return 0;
                    });
    notice(region, reference.name);
}

std::string Lambda::policy(const Region& region, const FunctionRef& reference) const {
    auto record = catalog_.record(region.name(), reference.name, shown_arn(region, reference));
    catalog::resolve(*record, reference.qualifier);
    auto found = record->policy.find(policy_key(reference));
    if (found == record->policy.end() || found->second.empty()) {
        throw AwsError("ResourceNotFoundException", "The resource you requested does not exist.",
                       404);
    }
    return access::document(found->second);
}

bool Lambda::allows_service(const Region& region, const FunctionRef& reference,
                            std::string_view service, std::string_view source_arn,
                            std::string_view source_account) const {
    // The stored record is shared, not copied: the test costs the same however many functions
    // or versions there are.
    auto record = catalog_.lookup(region.name(), reference.name);
    if (!record) throw errors::function_not_found(shown_arn(region, reference));
    catalog::resolve(*record, reference.qualifier);
    auto found = record->policy.find(policy_key(reference));
    if (found == record->policy.end()) return false;
    return access::allows(found->second, service, source_arn, source_account);
}

void Lambda::tag(const Region& region, const std::string& name,
                 const std::map<std::string, std::string>& tags) {
    const auto reference = unqualified(name);
    catalog_.revise(region.name(), name, shown_arn(region, reference),
                    [&](models::lambda::FunctionRecord& record) {
                        catalog::add_tags(record, tags);
                        return 0;
                    });
    notice(region, name);
}

void Lambda::untag(const Region& region, const std::string& name,
                   const std::vector<std::string>& keys) {
    const auto reference = unqualified(name);
    catalog_.revise(region.name(), name, shown_arn(region, reference),
                    [&](models::lambda::FunctionRecord& record) {
                        catalog::remove_tags(record, keys);
                        return 0;
                    });
    notice(region, name);
}

std::map<std::string, std::string> Lambda::tags(const Region& region,
                                                const std::string& name) const {
    return catalog_.record(region.name(), name, shown_arn(region, unqualified(name)))->tags;
}

}  // namespace quoravin::services::lambda
