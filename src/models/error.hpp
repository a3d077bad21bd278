// AwsError: the one failure value of the system, thrown as an exception and rendered by each
// protocol's reply encoder. A plain value: copies are deep and independent; not shared between
// threads while being changed.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quoravin::models::error {

class AwsError : public std::exception {
public:
    // The single constructor behind every other one ("new").
    AwsError(std::string code, std::string message, std::uint16_t status);

    static AwsError client(std::string code, std::string message);
    static AwsError internal(std::string message);
    static AwsError invalid_parameter(std::string_view parameter, std::string_view value);
    static AwsError missing_parameter(std::string_view parameter);
    // Service first, action second; the message names the action first.
    static AwsError unsupported_operation(std::string_view service, std::string_view action);

    // Text form: code, ": ", message.
    std::string to_string() const;
    // Diagnostic form naming the four fields in order.
    std::string debug_string() const;
    const char* what() const noexcept override;

    std::string code;
    std::string message;
    std::uint16_t status;
    // Set only by a service after construction; only a JSON object has an effect (JSON errors).
    std::optional<nlohmann::json> detail;

private:
    mutable std::string what_;
};

std::ostream& operator<<(std::ostream& out, const AwsError& error);

}  // namespace quoravin::models::error

namespace quoravin {
using models::error::AwsError;
}
