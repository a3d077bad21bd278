// Faces: what one component of the ECS service asks of another, each an abstract interface that
// the component owning the thing implements and the service (`Ecs`, service/ecs.hpp) hands to the
// components that need it when it builds them. No component includes another's header: each
// includes this one. Every face is safe to use from any thread, as the components are.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/ecs/records.hpp"
#include "models/region.hpp"

namespace quoravin::services::ecs {

// The check a launch makes on the revision it resolved, before anything is recorded: it may
// throw to refuse it. Empty: every revision is admitted.
using Admission = std::function<void(const models::ecs::TaskDefinition&)>;

// The clusters (clusters::Clusters).
class ClusterLookup {
  public:
    // A copy of the cluster the reference names; throws "ClusterNotFoundException".
    virtual models::ecs::Cluster cluster(const models::region::Region& region,
                                         std::string_view reference) const = 0;

  protected:
    ~ClusterLookup() = default;
};

// The task definitions (catalog::TaskDefinitions).
class ActiveDefinitions {
  public:
    // The "ACTIVE" revision the reference names; throws "ClientException" "TaskDefinition not
    // found." when it names none, "TaskDefinition is inactive." for a deregistered one, and a
    // "ClientException" naming the port when a container maps a host port the server itself
    // listens on.
    virtual models::ecs::TaskDefinition active_definition(const models::region::Region& region,
                                                          std::string_view reference) const = 0;

  protected:
    ~ActiveDefinitions() = default;
};

// The refresh of running tasks (tasks::Tasks).
class TaskRefresh {
  public:
    // One pass over the region's running tasks: observes their containers on the host, records
    // what changed (unless the task changed meanwhile) and starts halting the tasks whose
    // essential container or relay stopped; waits for no halt.
    virtual void refresh(const models::region::Region& region) = 0;

  protected:
    ~TaskRefresh() = default;
};

// The launches and stops of tasks (tasks::Tasks).
class TaskControl : public TaskRefresh {
  public:
    // Records one task of the definition in the cluster and submits its start; returns the
    // record. Never fails.
    virtual models::ecs::Task launch(const models::region::Region& region,
                                     const models::ecs::Cluster& cluster,
                                     const models::ecs::TaskDefinition& definition,
                                     const models::ecs::TaskRequest& request) = 0;
    // Records the stop of the task (desired status "STOPPED", stopping time, code and reason)
    // and, unless its start is still under way, submits its halt. Nothing when the task is gone.
    virtual std::optional<models::ecs::Task> request_stop(const models::region::Region& region,
                                                          const models::ecs::Task& task,
                                                          std::string stop_code,
                                                          std::string reason) = 0;

  protected:
    ~TaskControl() = default;
};

// The services and their reconciliation (replicas::Services).
class ServiceLookup {
  public:
    // The ARN a service reference names in the cluster: the reference itself when it begins with
    // "arn:", else models::ecs::service_arn of the cluster's name and the reference.
    virtual std::string service_arn(const models::region::Region& region,
                                    std::string_view cluster_name,
                                    std::string_view reference) const = 0;
    // A refresh of the region that began after this call, then the passes over its services:
    // concurrent callers share one pass, and one pass runs at a time across regions.
    virtual void reconcile(const models::region::Region& region) = 0;

  protected:
    ~ServiceLookup() = default;
};

// The load balancers of services (balancing::Balancers).
class LoadBalancing {
  public:
    // Nothing for no entries; "InvalidParameterException" for two or more ("Only one load
    // balancer mapping is supported"), without ELBv2 ("ELBv2 is not configured"), for an unknown
    // group ("Resource not found") and when no container of `definition` has the entry's name
    // with a "tcp" mapping of its port ("Load balancer container and TCP port must exist in the
    // task definition"). Takes no ECS state lock.
    virtual void validate_balancers(const models::region::Region& region,
                                    const std::vector<models::ecs::LoadBalancerMapping>& entries,
                                    const models::ecs::TaskDefinition& definition) const = 0;
    // Attaches the stored service to the group of each entry; the first ELBv2 error
    // ("TargetGroupNotFound", "ValidationError" "ECS services require an IP target group") is
    // thrown unchanged. Nothing without ELBv2. Takes no ECS state lock.
    virtual void attach_balancers(const models::region::Region& region,
                                  const models::ecs::Service& service) = 0;
    // Detaches the service from the group of each entry, so that its tasks leave at once; a group
    // gone is skipped. Never fails; nothing without ELBv2. Takes no ECS state lock.
    virtual void detach_balancers(const models::region::Region& region,
                                  const models::ecs::Service& service) = 0;
    // In one ECS state edit: when the service (by ARN) is still active, hands each entry's group
    // the targets of its running tasks (ECS state lock, then ELBv2's). Never fails; nothing
    // without ELBv2.
    virtual void sync_balancers(const models::region::Region& region,
                                const models::ecs::Service& service) = 0;

  protected:
    ~LoadBalancing() = default;
};

}  // namespace quoravin::services::ecs
