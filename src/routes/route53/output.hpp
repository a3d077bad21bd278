// The elements of Route 53 replies: zones, record sets, changes, VPCs and tags in the element
// names, order and formats that Route 53 clients read. Pure functions over plain records; safe
// from any thread.
#pragma once

#include <string>

#include "models/route53/records.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::route53::output {

// "2024-05-01T12:00:00.000Z": UTC, always three digits of milliseconds.
std::string time_text(models::date_time::Instant instant);

// "HostedZone": Id ("/hostedzone/" + id), Name, CallerReference, Config, ResourceRecordSetCount.
XmlNode zone_node(const models::route53::HostedZone& zone);
// "ChangeInfo": Id ("/change/" + id), Status "INSYNC", SubmittedAt, Comment when present.
XmlNode change_node(const models::route53::ChangeInfo& change);
// "ResourceRecordSet" with the members the set has.
XmlNode record_node(const models::route53::RecordSet& record);
// "DelegationSet": the zone's name servers.
XmlNode delegation_node(const models::route53::HostedZone& zone);
// "VPCs" for a private zone, else "DelegationSet".
XmlNode zone_placement(const models::route53::HostedZone& zone);
XmlNode vpc_node(const models::route53::Vpc& vpc);
// "ResourceTagSet" of the zone.
XmlNode tag_set_node(const models::route53::HostedZone& zone);
XmlNode tag_node(const models::tag::Tag& tag);

}  // namespace quoravin::routes::route53::output
