// The inputs of the Route 53 health-check operations as the request layer decodes them
// (routes/route53/health_requests.hpp): one struct per operation, the check id of its path
// where it has one. A member holds its value or the refusal its decoding met, which the
// operation raises where it reads it. A check's configuration and its tags stay the JSON values
// a check record keeps. Plain values; safe to share between threads.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/decoded_member.hpp"

namespace quoravin::services::route53::zones {

template <class T>
using Member = models::decoding::Member<T>;

struct GetHealthCheck {
    std::optional<std::string> id;
};
struct ListHealthChecks {
    Member<std::size_t> max_items{std::size_t{100}};  // 1 to 1000 when an integer
    std::optional<std::string> marker;
};
struct GetHealthCheckCount {};
struct GetHealthCheckStatus {
    std::optional<std::string> id;
};
struct ListTagsForResource {
    std::optional<std::string> id;
};
struct CreateHealthCheck {
    Member<std::string> caller_reference;        // 1 to 64 characters
    Member<nlohmann::json> health_check_config;  // normalized (health.hpp)
};
struct UpdateHealthCheck {
    std::optional<std::string> id;
    nlohmann::json health_check_version;  // null when absent
    // The members the update sets in the configuration, as given (HealthCheckVersion left
    // out); "Invalid update" for a body that is no record.
    Member<nlohmann::json> changes;
};
struct DeleteHealthCheck {
    std::optional<std::string> id;
};
struct ChangeTagsForResource {
    std::optional<std::string> id;
    std::optional<nlohmann::json> remove_tag_keys;  // a list
    // Each tag to add, checked: "Invalid tag key", "Invalid tag value".
    Member<std::vector<nlohmann::json>> add_tags;
};

// The input of any health-check operation.
using HealthRequest = std::variant<GetHealthCheck, ListHealthChecks, GetHealthCheckCount,
                                   GetHealthCheckStatus, ListTagsForResource, CreateHealthCheck,
                                   UpdateHealthCheck, DeleteHealthCheck, ChangeTagsForResource>;

}  // namespace quoravin::services::route53::zones
