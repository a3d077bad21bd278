/*
 * Collects the policies that apply when an Access Grants resource is authorized, reading the text
 * that put_instance_resource_policy stored for the region.
 */
#include "services/s3control/grants/resource.hpp"

#include "services/s3control/components.hpp"
#include "services/s3control/grants/operations.hpp"

namespace quoravin::services::s3control::grants {

models::authorization::ResourceAuthorization grants_resource_authorization(
    const ControlComponents& control, std::string_view region, std::string_view resource) {
    models::authorization::ResourceAuthorization out;
    const auto instance = instance_arn(region, control.account());
    // The prefix test takes in the instance and the locations and grants whose ARNs extend it.
    // Other resources, like an instance without a policy, get an empty result.
    if (!resource.starts_with(instance)) return out;
    const auto state = control.snapshot();
    const auto* record = state->find(models::s3control::Member::grants, policy_key(region));
    if (record != nullptr) {
        const auto policy = record->find("Policy");
        if (policy != record->end() && policy->is_string()) {
            out.policies.push_back({instance, policy->get<std::string>(), nullptr});
        }
    }
    return out;
}

}  // namespace quoravin::services::s3control::grants
