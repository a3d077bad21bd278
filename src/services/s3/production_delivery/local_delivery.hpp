// LocalDelivery: the delivery adapter of this installation, which checks and reaches the SQS
// queues, SNS topics and Lambda functions of the account in process and puts events on the
// EventBridge default bus. Built once at assembly and shared; it keeps no state of its own, every
// collaborator locks its own, so any number of threads may call it.
#pragma once

#include <memory>
#include <string>

#include "models/error.hpp"
#include "services/invocation/service_roles.hpp"
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/production_delivery/replication_control.hpp"

namespace quoravin::services::s3::production_delivery {

// "AccessDenied" "S3 delivery destination permission denied" (403): LocalDelivery's own refusal
// of a destination, in the notification and the replication checks alike.
models::error::AwsError destination_refused();

class LocalDelivery final : public delivery::DeliveryAdapter {
  public:
    struct Services {
        std::string account;  // the installation's account, as the IAM directory has it
        std::shared_ptr<invocation::MessageQueues> sqs;
        std::shared_ptr<invocation::TopicPublication> sns;
        std::shared_ptr<const invocation::ServiceFunctions> lambda;
        std::shared_ptr<invocation::InternalEvents> events;
        // For the replication checks: the role's policies, the buckets (not owned: the S3
        // service holds this adapter) and S3 Control for Outposts buckets and access points
        // (empty while there is none).
        invocation::ServiceRolesHandle iam;
        std::weak_ptr<S3> s3;
        std::weak_ptr<const ReplicationControl> control;
    };
    explicit LocalDelivery(Services services) : services_(std::move(services)) {}

    // A destination of another region or account is refused before any service is asked. A
    // topic must have a policy that lets "s3.amazonaws.com" publish for the bucket and the
    // account, a function a permission that lets it invoke; a queue of the account and region
    // takes the bucket's deliveries as it is (queue policies cannot be set).
    void validate_notification(const models::region::Region& region, std::string_view bucket,
                               std::string_view kind, std::string_view arn) const override;
    // The replication checks (replication_permission.cpp): `replication_permission` without a
    // version, with one, and through an access point, which must be an Outposts access point of
    // the resource's bucket. Their own refusals are "AccessDenied" "S3 delivery destination
    // permission denied" (403); the role authorizer refuses in its own words.
    void authorize_replication(std::string_view role, std::string_view action,
                               std::string_view resource) const override;
    void authorize_replication_version(std::string_view role, std::string_view action,
                                       std::string_view resource,
                                       std::optional<std::string_view> version) const override;
    void authorize_replication_access_point(std::string_view role, std::string_view action,
                                            std::string_view resource,
                                            std::optional<std::string_view> version,
                                            std::string_view access_point) const override;
    // The message is the event's compact JSON text, sent as it is.
    void notify(const models::region::Region& region, std::string_view bucket,
                std::string_view kind, std::string_view arn,
                const nlohmann::json& event) const override;
    // Throws "ValidationException" "Invalid internal event envelope" (400) for an event the bus
    // refuses.
    void eventbridge(const models::region::Region& region,
                     const nlohmann::json& event) const override;

    // Whether the role may perform `action` on `resource` on behalf of S3: an ordinary bucket
    // (or a resource that names none) under "s3.amazonaws.com", an Outposts bucket under
    // "s3-outposts.amazonaws.com" with the action in the "s3-outposts:" namespace, its Outposts
    // resource and the resource policies S3 Control gives.
    void replication_permission(std::string_view role, std::string_view action,
                                std::string_view resource,
                                std::optional<std::string_view> version) const;

  private:
    Services services_;
};

}  // namespace quoravin::services::s3::production_delivery
