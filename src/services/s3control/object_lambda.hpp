// Object Lambda access points: records of `object_lambda` under "<region>/<name>" that put a
// GetObject transformation by a Lambda function in front of an access point of the same region
// (the supporting access point). Their ten operations belong to the access point family; the
// check of a configuration is the installed adapter's (S3Control::set_object_lambda_broker).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "services/s3control/operation_table.hpp"

namespace quoravin::services::s3control {

class S3Control;

// What S3 Control asks of the Object Lambda runtime when a configuration is created or
// replaced. Implementations are shared and safe to call from any thread.
class ObjectLambdaAdapter {
  public:
    virtual ~ObjectLambdaAdapter() = default;
    // Throws the AwsError of a configuration the runtime cannot serve.
    virtual void validate_configuration(const nlohmann::json& configuration) const = 0;
};

namespace object_lambda {

// The ten Object Lambda access point operations (rows of operation_table.cpp), each on the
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
