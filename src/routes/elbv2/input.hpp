// The readers of ELBv2 request parameters: health-check settings, ports, a listener's default
// action, targets, and the tag, attribute and rule-priority groups. Each refuses, with the
// message the API gives, whatever the emulator does not model, so that a client learns at once
// what is supported. Pure functions of the parameters; they change nothing and are safe from any
// thread. Every refusal is an AwsError with status 400 ("ValidationError" unless named).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/elbv2/records.hpp"
#include "models/error.hpp"
#include "models/query.hpp"
#include "models/tag.hpp"

namespace quoravin::routes::elbv2 {

using Params = models::query::QueryParams;

// "ValidationError" (400) with `message`.
AwsError validation(std::string message);

}  // namespace quoravin::routes::elbv2

namespace quoravin::routes::elbv2::input {

// The health check of a new target group: HealthCheckProtocol (only "HTTP"), Matcher.HttpCode
// (only "200"), with `enabled_check` HealthCheckEnabled (which may not be "false"),
// HealthCheckPath (default "/health"), HealthCheckPort ("traffic-port" or absent: none) and the
// four numbers, the timeout below the interval.
models::elbv2::HealthCheck health_with_enabled(const Params& params, bool enabled_check);

// The parameter `name` is absent or exactly "HTTP"; otherwise "Only HTTP is supported".
void http(const Params& params, std::string_view name);

// The integer `name` ("InvalidParameterValue" when it is not one), `default_port` when absent
// ("MissingParameter" without one); "Port must be 1-65535" outside that range.
std::uint16_t port(const Params& params, std::string_view name,
                   std::optional<std::uint16_t> default_port = std::nullopt);

// The integer `name`, `fallback` when absent; "Invalid health check timing or threshold" outside
// minimum..maximum.
std::uint32_t number(const Params& params, std::string_view name, std::uint32_t fallback,
                     std::uint32_t minimum, std::uint32_t maximum);

// The target group ARN of a listener's one default forward action (DefaultActions).
std::string action(const Params& params);

// The address targets of the Targets groups, a missing Port taking `default_port`.
std::vector<models::elbv2::Target> targets(const Params& params, std::uint16_t default_port);

// The function targets of the Targets groups (Id only; port 0).
std::vector<models::elbv2::Target> lambda_targets(const Params& params);

// The Tags groups in order: a group without Key is skipped, a missing Value is empty.
std::vector<models::tag::Tag> tags(const Params& params);

// The Attributes groups as (Key, Value) pairs in order, both required.
std::vector<std::pair<std::string, std::string>> attributes(const Params& params);

}  // namespace quoravin::routes::elbv2::input
