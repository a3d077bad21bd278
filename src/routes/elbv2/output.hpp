// The reply elements of the ELBv2 query API: one `member` per record, its children in the order
// the API writes them. Pure functions; they cannot fail and are safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/date_time.hpp"
#include "models/elbv2/records.hpp"
#include "models/tag.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::elbv2::output {

using models::xml::XmlNode;

// RFC 3339 with the numeric offset "+00:00" and a fraction only when the second has one (3, 6
// or 9 digits, the fewest that show it exactly).
std::string created_time(models::date_time::Instant created);

// An internet-facing IPv4 application load balancer, active, with its two zones.
XmlNode balancer(const models::elbv2::LoadBalancer& balancer);
// Protocol "HTTPS" with its certificate when it has one, else "HTTP"; its one forward action.
XmlNode listener(const models::elbv2::Listener& listener);
// An "ip" or a "lambda" group with the ARNs of the balancers whose listeners forward to it.
XmlNode group(const models::elbv2::TargetGroup& group, const std::vector<std::string>& balancers);
// A target's health; `health_check_port` is its group's (none: the target's own port). The
// Reason and its Description only when the health has a reason.
XmlNode health(const models::elbv2::TargetHealth& health,
               std::optional<std::uint16_t> health_check_port);
// One resource's tags: ResourceArn, then Tags.
XmlNode tag_description(const std::string& arn, const std::vector<models::tag::Tag>& tags);
// The Attributes list: one member per key, in key order.
XmlNode attributes(const std::map<std::string, std::string>& attributes);

}  // namespace quoravin::routes::elbv2::output
