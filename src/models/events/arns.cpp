#include "models/events/arns.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::events {

namespace {
constexpr std::string_view service = "events";
}

std::string event_bus_arn(std::string_view region, std::string_view account,
                          std::string_view name) {
    return aws::arn_of(service, region, account, "event-bus/").append(name);
}

std::string rule_arn(std::string_view region, std::string_view account, std::string_view bus,
                     std::string_view name) {
    auto out = aws::arn_of(service, region, account, "rule/");
    if (bus != "default") out.append(bus).append("/");
    out.append(name);
    return out;
}

bool events_arn(std::string_view text) { return aws::installation_arn(text, service); }

}  // namespace quoravin::models::events
