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
#include "services/s3control/operation_table.hpp"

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

// The ten Object Lambda access point operations (rows of table.cpp), each on the
// call's region. Throw AwsError.
nlohmann::json list_access_points(const Call& call);
nlohmann::json create_access_point(const Call& call);
nlohmann::json get_access_point(const Call& call);
nlohmann::json get_configuration(const Call& call);
nlohmann::json get_policy(const Call& call);
nlohmann::json get_policy_status(const Call& call);
nlohmann::json put_configuration(const Call& call);
nlohmann::json delete_access_point(const Call& call);
nlohmann::json put_policy(const Call& call);
nlohmann::json delete_policy(const Call& call);

}  // namespace object_lambda

}  // namespace quoravin::services::s3control
