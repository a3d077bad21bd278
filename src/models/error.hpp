// AwsError: the one failure value of the system, thrown as an exception and rendered by each
// protocol's reply encoder. A plain value: copies are deep and independent; not shared between
// threads while being changed.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quoravin::models::error {

// An optional JSON value kept behind a pointer, so that the many files that throw AwsError do not
// compile the JSON library for it. Reads like std::optional<nlohmann::json>; copies are deep.
class ErrorDetail {
public:
    ErrorDetail() noexcept;
    ErrorDetail(const ErrorDetail& other);
    ErrorDetail(ErrorDetail&& other) noexcept;
    ErrorDetail& operator=(const ErrorDetail& other);
    ErrorDetail& operator=(ErrorDetail&& other) noexcept;
    ErrorDetail& operator=(nlohmann::json value);
    ~ErrorDetail();

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    nlohmann::json& operator*() { return *value_; }
    const nlohmann::json& operator*() const { return *value_; }
    nlohmann::json* operator->() { return value_.get(); }
    const nlohmann::json* operator->() const { return value_.get(); }
    void reset() noexcept;

private:
    std::unique_ptr<nlohmann::json> value_;
};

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
    ErrorDetail detail;

private:
    mutable std::string what_;
};

std::ostream& operator<<(std::ostream& out, const AwsError& error);

}  // namespace quoravin::models::error

namespace quoravin {
using models::error::AwsError;
}
