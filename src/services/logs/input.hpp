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

#include "models/aws/json_members.hpp"

namespace quoravin::services::logs {

// The rules of a member read as it stands, null included, by a reader that names its own faults.
inline constexpr models::aws::json_members::Rules as_given{.null_is_absent = false};

// The members of `body` under `as_given` (a view: the body outlives it); a body that is not an
// object has none.
inline models::aws::json_members::Members members(const nlohmann::json& body) {
    return {body, as_given};
}

class Input {
  public:
    // `body` must be a JSON object and outlive the input.
    explicit Input(const nlohmann::json& body) : body_(body) {}

    const nlohmann::json& body() const { return body_; }
    // The members as they stand, null included.
    models::aws::json_members::Members members() const { return logs::members(body_); }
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
