/*
 * Answers the tag, region and zone actions by turning request parameters into service calls and
 * the results into XML nodes. A call enters through the router, which looks the action up in a
 * constant table and runs the handler found there. Handlers read their parameters first and throw
 * AwsError for a bad one, so a malformed request stops before the service changes anything. The
 * order of those reads decides which error a request with several faults gets.
 */
#include "routes/ec2/meta.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "routes/ec2/action_table.hpp"
#include "routes/ec2/operations.hpp"

namespace quoravin::routes::ec2::meta {

namespace {

using models::ec2::catalog::AvailabilityZone;
using models::ec2::catalog::PageRequest;
using models::ec2::catalog::TagDescription;
using models::tag::Tag;
using services::ec2::Ec2;
using services::ec2::tags::TagRemoval;

constexpr std::string_view opt_in_not_required = "opt-in-not-required";

std::vector<XmlNode> create_tags(const Ec2& ec2, const call::Call& call) {
    std::vector<Tag> tags;
    for (const auto& group : call.params.nested("Tag")) {
        auto key = group.get("Key");
        if (!key) throw AwsError::missing_parameter("Tag.N.Key");
        // A tag without a Value is stored with an empty one, whereas DeleteTags keeps the absence
        // apart from the empty string.
        tags.push_back({std::move(*key), group.get("Value").value_or(std::string())});
    }
    ec2.tags().create(call.region, call.list("ResourceId"), tags);
    return call::done();
}

std::vector<XmlNode> delete_tags(const Ec2& ec2, const call::Call& call) {
    std::vector<TagRemoval> removals;
    for (const auto& group : call.params.nested("Tag")) {
        auto key = group.get("Key");
        if (!key) throw AwsError::missing_parameter("Key");
        // The value stays optional: absent, the key is removed whatever its value; present, only a
        // tag with that same value goes.
        removals.push_back({std::move(*key), group.get("Value")});
    }
    const auto ids = call.list("ResourceId");
    // This comes after the Tag loop, so a group without a Key is reported ahead of missing
    // resource IDs.
    if (ids.empty()) throw AwsError::missing_parameter("ResourceId");
    ec2.tags().remove(call.region, ids, removals);
    return call::done();
}

std::vector<XmlNode> describe_tags(const Ec2& ec2, const call::Call& call) {
    const auto filters = call.filters();
    const auto& tags = ec2.tags();
    // The filters are read with the listing and the paging only after it, so a filter error
    // wins over a paging error; the whole listing surfaces it, and runs only on this error path.
    const auto filter_error_first = [&] { tags.describe(call.region, filters); };
    PageRequest request;
    try {
        request = call.page();
    } catch (const AwsError&) {
        // If the listing throws, its filter error replaces the paging error; if it returns, the
        // rethrow below passes the paging error on.
        filter_error_first();
        throw;
    }
    models::ec2::catalog::Page<TagDescription> page;
    try {
        page = tags.page(call.region, filters, request);
    } catch (const AwsError& error) {
        // A token can be refused here as well as while the request is parsed, so the same
        // precedence is applied again. Other errors from the listing pass through unchanged.
        if (error.code == "InvalidPaginationToken") filter_error_first();
        throw;
    }
    return call::paged("tagSet", page, tag_node);
}

std::vector<XmlNode> describe_regions(const Ec2& ec2, const call::Call& call) {
    const auto names = call.list("RegionName");
    // The call's region is not passed on, so the answer does not depend on where the request was
    // sent. Zones, by contrast, are looked up within that region.
    const auto regions = ec2.locations().regions(names, call.filters());
    return call::listed("regionInfo", regions,
                        [&](const Region& region) { return region_node(region, call.domain); });
}

std::vector<XmlNode> describe_zones(const Ec2& ec2, const call::Call& call) {
    const auto names = call.list("ZoneName");
    const auto zones = ec2.locations().zones(call.region, names, call.filters());
    return call::listed("availabilityZoneInfo", zones, zone_node);
}

constexpr auto handlers = models::operation_table::table<action_table::Row>({
    {"CreateTags", false, create_tags},
    {"DeleteTags", false, delete_tags},
    {"DescribeTags", true, describe_tags},
    {"DescribeRegions", true, describe_regions},
    {"DescribeAvailabilityZones", true, describe_zones},
});

static_assert(operations::all_listed(handlers), "every meta action is in the EC2 operation list");

}  // namespace

call::Outcome route(const Ec2& ec2, std::string_view action, const call::Call& call) {
    return action_table::answer(handlers, ec2, action, call);
}

XmlNode region_node(const Region& region, std::string_view domain) {
    // Region "us-east-1" with domain "example.test" gives "ec2.us-east-1.example.test".
    std::string endpoint = "ec2.";
    endpoint += region.name();
    endpoint += '.';
    endpoint += domain;
    return XmlNode("item")
        .text("regionName", region.name())
        .text("regionEndpoint", std::move(endpoint))
        .text("optInStatus", opt_in_not_required);
}

XmlNode tag_node(const TagDescription& tag) {
    return XmlNode("item")
        .text("resourceId", tag.resource_id)
        .text("resourceType", tag.resource_type)
        .text("key", tag.key)
        .text("value", tag.value);
}

// The region name fills three elements, as the zone record carries no group or border group of its
// own. The state, type and opt-in status are constants, not read from the record.
XmlNode zone_node(const AvailabilityZone& zone) {
    return XmlNode("item")
        .text("zoneName", zone.zone_name)
        .text("zoneId", zone.zone_id)
        .text("zoneState", "available")
        .text("regionName", zone.region_name)
        .text("zoneType", "availability-zone")
        .text("groupName", zone.region_name)
        .text("networkBorderGroup", zone.region_name)
        .text("optInStatus", opt_in_not_required)
        .child(XmlNode("messageSet"));
}

}  // namespace quoravin::routes::ec2::meta
