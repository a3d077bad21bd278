// Object Lambda access points: records of `object_lambda` under "<region>/<name>" that put a
// GetObject transformation by a Lambda function in front of an access point of the same region
// (the supporting access point). Their ten operations belong to the access point family; the
// check of a configuration is the installed adapter's (S3Control::set_object_lambda_broker).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

// Whether `operation` is one of the ten Object Lambda access point operations.
bool serves(const std::string& operation);
// Its answer in `region`. Throws AwsError.
nlohmann::json operation(S3Control& control, const std::string& operation,
                         const nlohmann::json& input, const std::string& region);

}  // namespace object_lambda

}  // namespace quoravin::services::s3control
