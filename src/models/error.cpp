#include "models/error.hpp"

#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quoravin::models::error {

ErrorDetail::ErrorDetail() noexcept = default;
ErrorDetail::ErrorDetail(const ErrorDetail& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
ErrorDetail::ErrorDetail(ErrorDetail&& other) noexcept = default;
ErrorDetail& ErrorDetail::operator=(const ErrorDetail& other) {
    if (this != &other) *this = ErrorDetail(other);
    return *this;
}
ErrorDetail& ErrorDetail::operator=(ErrorDetail&& other) noexcept = default;
ErrorDetail& ErrorDetail::operator=(nlohmann::json value) {
    value_ = std::make_unique<nlohmann::json>(std::move(value));
    return *this;
}
ErrorDetail::~ErrorDetail() = default;
void ErrorDetail::reset() noexcept { value_.reset(); }

AwsError::AwsError(std::string code, std::string message, std::uint16_t status)
    : code(std::move(code)), message(std::move(message)), status(status) {}

AwsError AwsError::client(std::string code, std::string message) {
    return AwsError(std::move(code), std::move(message), 400);
}

AwsError AwsError::internal(std::string message) {
    return AwsError("InternalFailure", std::move(message), 500);
}

AwsError AwsError::invalid_parameter(std::string_view parameter, std::string_view value) {
    return AwsError("InvalidParameterValue",
                    fmt::format("Invalid value for parameter {}: {}", parameter, value), 400);
}

AwsError AwsError::missing_parameter(std::string_view parameter) {
    return AwsError("MissingParameter",
                    fmt::format("The request must contain the parameter {}", parameter), 400);
}

AwsError AwsError::unsupported_operation(std::string_view service, std::string_view action) {
    return AwsError("InvalidAction",
                    fmt::format("The action {} is not supported by {}", action, service), 400);
}

std::string AwsError::to_string() const { return code + ": " + message; }

std::string AwsError::debug_string() const {
    return fmt::format("AwsError {{ code: {}, message: {}, status: {}, detail: {} }}",
                       nlohmann::json(code).dump(), nlohmann::json(message).dump(), status,
                       detail ? "Some(" + detail->dump() + ")" : std::string("None"));
}

const char* AwsError::what() const noexcept {
    try {
        what_ = to_string();
        return what_.c_str();
    } catch (...) {
        return "AwsError";
    }
}

std::ostream& operator<<(std::ostream& out, const AwsError& error) {
    return out << error.to_string();
}

}  // namespace quoravin::models::error
