#include "services/ec2/errors.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "models/ec2/catalog.hpp"
#include "models/error.hpp"

namespace quoravin::services::ec2::errors {
namespace {

std::string text(std::string_view part) { return std::string(part); }

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

AwsError dependency(std::string_view kind, std::string_view id) {
    return AwsError(
        "DependencyViolation",
        "The " + text(kind) + " '" + text(id) + "' has dependencies and cannot be deleted.", 400);
}

AwsError invalid_id(std::string_view id) {
    return AwsError("InvalidID", "The ID '" + text(id) + "' is not valid", 400);
}

AwsError invalid_cidr(std::string_view parameter, std::string_view value) {
    return AwsError("InvalidParameterValue",
                    "Value (" + text(value) + ") for parameter " + text(parameter) +
                        " is invalid. This is not a valid CIDR block.",
                    400);
}

AwsError incorrect_state(std::string_view id, std::string_view action) {
    return AwsError("IncorrectInstanceState",
                    "The instance '" + text(id) + "' is not in a state from which it can be " +
                        text(action) + ".",
                    400);
}

// The catalog owns the wording, as models cannot reach this layer.
AwsError image_not_found(std::string_view id) { return models::ec2::catalog::image_not_found(id); }

std::string checked_instance_id(std::string_view id) {
    const bool well_formed = id.size() >= 3 && id.starts_with("i-") &&
                             std::all_of(id.begin() + 2, id.end(), is_hex_digit);
    if (!well_formed) {
        throw AwsError("InvalidInstanceID.Malformed", "Invalid id: \"" + text(id) + "\"", 400);
    }
    return text(id);
}

}  // namespace quoravin::services::ec2::errors
