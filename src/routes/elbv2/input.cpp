#include "routes/elbv2/input.hpp"

namespace quoravin::routes::elbv2 {

AwsError validation(std::string message) {
    return AwsError("ValidationError", std::move(message), 400);
}

}  // namespace quoravin::routes::elbv2

namespace quoravin::routes::elbv2::input {

namespace {

// A health-check path: begins with one "/" (not two), without line ends or "#".
bool valid_path(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
    return path.find_first_of("\n\r#") == std::string_view::npos;
}

}  // namespace

void http(const Params& params, std::string_view name) {
    const auto value = params.get(name);
    if (value && *value != "HTTP") throw validation("Only HTTP is supported");
}

std::uint16_t port(const Params& params, std::string_view name,
                   std::optional<std::uint16_t> default_port) {
    const auto value = params.integer(name);
    if (!value) {
        if (!default_port) throw AwsError::missing_parameter(name);
        return *default_port;
    }
    if (*value < 1 || *value > 65535) throw validation("Port must be 1-65535");
    return static_cast<std::uint16_t>(*value);
}

std::uint32_t number(const Params& params, std::string_view name, std::uint32_t fallback,
                     std::uint32_t minimum, std::uint32_t maximum) {
    const auto value = params.integer(name).value_or(fallback);
    if (value < minimum || value > maximum) {
        throw validation("Invalid health check timing or threshold");
    }
    return static_cast<std::uint32_t>(value);
}

models::elbv2::HealthCheck health_with_enabled(const Params& params, bool enabled_check) {
    http(params, "HealthCheckProtocol");
    const auto matcher = params.get("Matcher.HttpCode");
    if (matcher && *matcher != "200") {
        throw validation("Health checks must be enabled with HTTP 200 matcher");
    }
    if (enabled_check && params.boolean("HealthCheckEnabled") == false) {
        throw validation("Health checks must be enabled with HTTP 200 matcher");
    }
    models::elbv2::HealthCheck check;
    check.path = params.get("HealthCheckPath").value_or("/health");
    if (!valid_path(check.path)) throw validation("Invalid health check path");
    const auto health_port = params.get("HealthCheckPort");
    if (health_port && *health_port != "traffic-port") {
        check.port = port(params, "HealthCheckPort");
    }
    check.interval_seconds = number(params, "HealthCheckIntervalSeconds", 30, 5, 300);
    check.timeout_seconds = number(params, "HealthCheckTimeoutSeconds", 5, 2, 120);
    check.healthy_threshold = number(params, "HealthyThresholdCount", 5, 2, 10);
    check.unhealthy_threshold = number(params, "UnhealthyThresholdCount", 2, 2, 10);
    if (check.timeout_seconds >= check.interval_seconds) {
        throw validation("Health timeout must be less than interval");
    }
    return check;
}

std::string action(const Params& params) {
    const auto actions = params.nested("DefaultActions");
    if (actions.size() != 1 || actions.front().get("Type") != "forward" ||
        !actions.front().nested("ForwardConfig.TargetGroups").empty()) {
        throw validation("Exactly one default forward action with TargetGroupArn is supported");
    }
    return actions.front().required("TargetGroupArn");
}

std::vector<models::elbv2::Target> targets(const Params& params, std::uint16_t default_port) {
    std::vector<models::elbv2::Target> out;
    for (const auto& group : params.nested("Targets")) {
        const auto zone = group.get("AvailabilityZone");
        if (zone && *zone != "all") throw validation("Only all availability zones are supported");
        models::elbv2::Target target;
        target.id = group.required("Id");
        target.port = port(group, "Port", default_port);
        out.push_back(std::move(target));
    }
    return out;
}

std::vector<models::elbv2::Target> lambda_targets(const Params& params) {
    std::vector<models::elbv2::Target> out;
    for (const auto& group : params.nested("Targets")) {
        if (group.get("Port") || group.get("AvailabilityZone")) {
            throw validation("Lambda targets accept only Id");
        }
        models::elbv2::Target target;
        target.id = group.required("Id");
        target.port = 0;
        out.push_back(std::move(target));
    }
    return out;
}

std::vector<models::tag::Tag> tags(const Params& params) { return params.tags("Tags"); }

std::vector<std::pair<std::string, std::string>> attributes(const Params& params) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& group : params.nested("Attributes")) {
        auto key = group.required("Key");
        out.emplace_back(std::move(key), group.required("Value"));
    }
    return out;
}

}  // namespace quoravin::routes::elbv2::input
