// ServiceTargets: how ECS puts the tasks of its services behind load balancer target groups: the
// check of a group named by a service, the attachment and detachment of the service, and the push
// of the addresses its running tasks are served on. Implemented by ELBv2's targets
// (services/elbv2/components.hpp) and handed to ECS at assembly, ELBv2 being built first. Safe
// for concurrent calls; ECS pushes targets while it reads its own state, and ELBv2 never calls
// back into ECS.
#pragma once

#include <string>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/region.hpp"

namespace quoravin::services::invocation {

class ServiceTargets {
  public:
    virtual ~ServiceTargets() = default;
    // Throws "TargetGroupNotFound" unless `group_arn` names a group of the region.
    virtual void validate_group(const models::region::Region& region,
                                const std::string& group_arn) const = 0;
    // Also throws "ValidationError" "ECS services require an IP target group".
    virtual void attach_service(const models::region::Region& region, const std::string& group_arn,
                                const std::string& service_arn) = 0;
    // Replaces the attached service's task targets; a missing group or service is passed over.
    virtual void sync_service(const models::region::Region& region, const std::string& group_arn,
                              const std::string& service_arn,
                              const std::vector<models::elbv2::Target>& targets) = 0;
    // A missing group or service is passed over.
    virtual void detach_service(const models::region::Region& region, const std::string& group_arn,
                                const std::string& service_arn) = 0;
};

}  // namespace quoravin::services::invocation
