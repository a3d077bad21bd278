// The request members of a CloudWatch Logs call, read with the checks and errors of the JSON
// protocol's request input: a null member counts as absent, a member of the wrong type is a
// "ValidationException" naming it. A view over the body; safe to share while the body lives.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::logs {

class Input {
  public:
    // `body` must be a JSON object and outlive the input.
    explicit Input(const nlohmann::json& body) : body_(body) {}

    const nlohmann::json& body() const { return body_; }
    bool has(std::string_view name) const { return find(name) != nullptr; }
    std::optional<std::string> text(std::string_view name) const;
    std::string required(std::string_view name) const;
    std::optional<bool> boolean(std::string_view name) const;
    // Integers written without fraction or exponent, 0 to 2^64-1.
    std::optional<std::uint64_t> integer(std::string_view name) const;
    std::vector<std::string> strings(std::string_view name) const;

  private:
    const nlohmann::json* find(std::string_view name) const;
    const nlohmann::json& body_;
};

}  // namespace quoravin::services::logs
