// Object Lambda access points: records of `object_lambda` under "<region>/<name>" that put a
// GetObject transformation by a Lambda function in front of an access point of the same region
// (the supporting access point). Their ten operations belong to the access point family; the
// check of a configuration is the installed adapter's (Brokers::set_adapter), S3's broker as the
// assembly installs it; the GETs are the S3 front's, with the broker the assembly hands it.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "services/engine/component.hpp"
#include "services/invocation/object_lambda_configurations.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/requests.hpp"

namespace quoravin::services::s3control {

// What S3 Control asks of the Object Lambda runtime when a configuration is created or
// replaced.
using ObjectLambdaAdapter = invocation::ObjectLambdaConfigurations;

namespace object_lambda {

// Brokers: the Object Lambda runtime as S3 Control holds it: the adapter that checks the access
// points' configurations. A component of S3Control, which owns it (one per service, never
// copied); its slot is set at start-up and read by every check, under its own lock: safe from
// any thread.
class Brokers : engine::Component<const Shared> {
  public:
    using Component::Component;

    // Start-up: installs the adapter that checks configurations (the broker itself, or one of
    // its own in front of it); it may be empty.
    void set_adapter(std::shared_ptr<const ObjectLambdaAdapter> adapter);
    // Checks an Object Lambda access point configuration of `region`: "NotImplemented" (501)
    // "Object Lambda response broker is not configured" without an adapter; "InvalidRequest"
    // (400) "Missing SupportingAccessPoint"; "NoSuchAccessPoint" (404) unless it names an
    // access point of the region (by name or ARN); then the adapter's refusal.
    void validate_configuration(const nlohmann::json& configuration,
                                const std::string& region) const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ObjectLambdaAdapter> adapter_;
};

// The ten Object Lambda access point operations (rows of routes/s3control/table.cpp), each on
// `region`, the call's. Throw AwsError.
nlohmann::json list_access_points(ControlComponents& control,
                                  const ListAccessPointsForObjectLambda& input,
                                  const std::string& region);
nlohmann::json create_access_point(ControlComponents& control,
                                   const CreateAccessPointForObjectLambda& input,
                                   const std::string& region);
nlohmann::json get_access_point(ControlComponents& control,
                                const GetAccessPointForObjectLambda& input,
                                const std::string& region);
nlohmann::json get_configuration(ControlComponents& control,
                                 const GetAccessPointConfigurationForObjectLambda& input,
                                 const std::string& region);
nlohmann::json get_policy(ControlComponents& control,
                          const GetAccessPointPolicyForObjectLambda& input,
                          const std::string& region);
nlohmann::json get_policy_status(ControlComponents& control,
                                 const GetAccessPointPolicyStatusForObjectLambda& input,
                                 const std::string& region);
nlohmann::json put_configuration(ControlComponents& control,
                                 const PutAccessPointConfigurationForObjectLambda& input,
                                 const std::string& region);
nlohmann::json delete_access_point(ControlComponents& control,
                                   const DeleteAccessPointForObjectLambda& input,
                                   const std::string& region);
nlohmann::json put_policy(ControlComponents& control,
                          const PutAccessPointPolicyForObjectLambda& input,
                          const std::string& region);
nlohmann::json delete_policy(ControlComponents& control,
                             const DeleteAccessPointPolicyForObjectLambda& input,
                             const std::string& region);

}  // namespace object_lambda

}  // namespace quoravin::services::s3control
