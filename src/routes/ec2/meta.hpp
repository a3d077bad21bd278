// The meta router of the EC2 query API: the actions that concern no single resource kind (tags
// across every taggable resource, the regions and the zones), and the item elements they write.
// Stateless; every change and read goes through the Ec2 parts, so it is safe from any thread.
#pragma once

#include <string_view>

#include "models/ec2/catalog.hpp"
#include "models/region.hpp"
#include "models/xml.hpp"
#include "routes/ec2/call.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2::meta {

// CreateTags, DeleteTags, DescribeTags, DescribeRegions and DescribeAvailabilityZones; nothing
// for any other action (matched whole and case-sensitive, before any parameter is read).
call::Outcome route(const services::ec2::Ec2& ec2, std::string_view action, const call::Call& call);

// `item`: regionName, regionEndpoint ("ec2.{region}.{domain}"), optInStatus.
XmlNode region_node(const Region& region, std::string_view domain);
// `item`: resourceId, resourceType, key, value.
XmlNode tag_node(const models::ec2::catalog::TagDescription& tag);
// `item`: zoneName, zoneId, zoneState, regionName, zoneType, groupName, networkBorderGroup,
// optInStatus and an empty messageSet.
XmlNode zone_node(const models::ec2::catalog::AvailabilityZone& zone);

}  // namespace quoravin::routes::ec2::meta
