// The built-in AWS managed policies of the service-linked roles: one fixed document per
// supported service, kept byte for byte as AWS publishes it (indented, members in their
// published order, a final line feed). Stateless functions over constant tables; safe from any
// thread.
#pragma once

#include <span>
#include <string_view>

#include "models/date_time.hpp"
#include "models/iam/records.hpp"

namespace quoravin::services::iam::service_policies {

// One built-in policy: its name and its exact document text.
struct ServicePolicy {
    std::string_view name;
    std::string_view document;
};

// The four built-in policies.
std::span<const ServicePolicy> all();

// The managed-policy record of the built-in policy `name`, created at `created`: id "ANPAAWS"
// and the upper-cased first 14 characters of the name, the AWS managed policy ARN of the path
// "/aws-service-role/" and the name, that path, no description
// and no tags. `name` must be one of all(); any other is a fault of the caller (std::logic_error).
models::iam::ManagedPolicy service_policy(std::string_view name,
                                          models::date_time::Instant created);

}  // namespace quoravin::services::iam::service_policies
