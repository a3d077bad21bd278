/*
 * Turns stored zones, record sets, changes and tags into XML nodes that the endpoint places under
 * its reply roots. Each function builds its node from the record it is given and returns it by
 * value, and larger elements take in the smaller ones as children. Elements appear in the order of
 * the calls that add them, so moving a call changes the reply that clients read.
 */
#include "routes/route53/output.hpp"

#include <fmt/format.h>

namespace quoravin::routes::route53::output {

std::string time_text(models::date_time::Instant instant) {
    const auto since = instant.time_since_epoch();
    // Floor, not a truncating cast: for an instant half a second before the epoch it gives -1 s
    // and leaves +500 ms, where truncation would leave -500 ms and break the three-digit fraction.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds);
    auto text = models::date_time::rfc3339_second(seconds.count());
    // The text ends in a one-character "Z", so the fraction goes in just before the last
    // character: 7 ms turns "12:00:01Z" into "12:00:01.007Z".
    text.insert(text.size() - 1, fmt::format(".{:03}", millis.count()));
    return text;
}

XmlNode zone_node(const models::route53::HostedZone& zone) {
    XmlNode config("Config");
    // Without a comment the element is left out, while PrivateZone is written either way, so
    // Config is not empty.
    if (zone.comment) config.add_text("Comment", *zone.comment);
    config.add_text("PrivateZone", zone.is_private);
    return XmlNode("HostedZone")
        .text("Id", "/hostedzone/" + zone.id.text())
        .text("Name", zone.name.text())
        .text("CallerReference", zone.caller_reference)
        .child(std::move(config))
        .text("ResourceRecordSetCount", zone.records.size());
}

XmlNode change_node(const models::route53::ChangeInfo& change) {
    XmlNode node("ChangeInfo");
    node.add_text("Id", "/change/" + change.id.text());
    // A change is reported as complete from its first reply, so a client that polls for "INSYNC"
    // can stop at once.
    node.add_text("Status", "INSYNC");
    node.add_text("SubmittedAt", time_text(change.submitted));
    if (change.comment) node.add_text("Comment", *change.comment);
    return node;
}

XmlNode record_node(const models::route53::RecordSet& record) {
    XmlNode node("ResourceRecordSet");
    node.add_text("Name", record.name.text());
    node.add_text("Type", record.kind.text());
    if (record.set_identifier) node.add_text("SetIdentifier", *record.set_identifier);
    if (record.weight) node.add_text("Weight", *record.weight);
    if (record.health_check_id) node.add_text("HealthCheckId", *record.health_check_id);
    if (record.failover) node.add_text("Failover", *record.failover);
    if (record.ttl) node.add_text("TTL", *record.ttl);
    // A set without values, such as an alias, gets no ResourceRecords element rather than an empty
    // one.
    if (!record.values.empty()) {
        XmlNode values("ResourceRecords");
        for (const auto& value : record.values) {
            values.add_child(XmlNode("ResourceRecord").text("Value", value));
        }
        node.add_child(std::move(values));
    }
    if (record.alias) {
        node.add_child(XmlNode("AliasTarget")
                           .text("HostedZoneId", record.alias->hosted_zone_id)
                           .text("DNSName", record.alias->dns_name.text())
                           .text("EvaluateTargetHealth", record.alias->evaluate_target_health));
    }
    return node;
}

XmlNode delegation_node(const models::route53::HostedZone& zone) {
    XmlNode servers("NameServers");
    for (const auto& server : zone.name_servers) servers.add_text("NameServer", server);
    return XmlNode("DelegationSet").child(std::move(servers));
}

XmlNode zone_placement(const models::route53::HostedZone& zone) {
    // The choice rests on the flag alone: a private zone with no VPCs gives an empty "VPCs"
    // element, not its name servers.
    if (!zone.is_private) return delegation_node(zone);
    XmlNode vpcs("VPCs");
    for (const auto& vpc : zone.vpcs) vpcs.add_child(vpc_node(vpc));
    return vpcs;
}

XmlNode vpc_node(const models::route53::Vpc& vpc) {
    return XmlNode("VPC").text("VPCRegion", vpc.region).text("VPCId", vpc.id);
}

XmlNode tag_set_node(const models::route53::HostedZone& zone) {
    XmlNode tags("Tags");
    for (const auto& tag : zone.tags) tags.add_child(tag_node(tag));
    return XmlNode("ResourceTagSet")
        .text("ResourceType", "hostedzone")
        .text("ResourceId", zone.id.text())
        .child(std::move(tags));
}

XmlNode tag_node(const models::tag::Tag& tag) {
    return XmlNode("Tag").text("Key", tag.key).text("Value", tag.value);
}

}  // namespace quoravin::routes::route53::output
