#include "services/lambda/errors.hpp"

namespace quoravin::services::lambda::errors {

AwsError function_not_found(std::string_view shown) {
    return AwsError("ResourceNotFoundException", "Function not found: " + std::string(shown), 404);
}

AwsError alias_not_found(std::string_view shown) {
    return AwsError("ResourceNotFoundException", "Cannot find alias arn: " + std::string(shown),
                    404);
}

AwsError invalid_parameter(std::string message) {
    return AwsError("InvalidParameterValueException", std::move(message), 400);
}

AwsError validation(std::string message) {
    return AwsError("ValidationException", std::move(message), 400);
}

AwsError not_implemented(std::string message) {
    return AwsError("NotImplemented", std::move(message), 501);
}

}  // namespace quoravin::services::lambda::errors
