// What S3 Control asks of the Object Lambda runtime when an Object Lambda access point's
// configuration is created or replaced. S3's broker implements it and the assembly hands it
// over; implementations are shared and safe to call from any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace quoravin::services::invocation {

class ObjectLambdaConfigurations {
  public:
    virtual ~ObjectLambdaConfigurations() = default;
    // Throws the AwsError of a configuration the runtime cannot serve.
    virtual void validate_configuration(const nlohmann::json& configuration) const = 0;
};

}  // namespace quoravin::services::invocation
