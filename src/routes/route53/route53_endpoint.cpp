/*
 * Answers Route 53 requests: the path is split into segments, a handler is picked by their number,
 * their names and the method, and the handler reads its input, calls the service and wraps the
 * result in a named XML root. Refusals are thrown as AwsError from any depth and become error
 * replies in one place, the outer respond call. Health-check operations take a path of their own,
 * in which the service's JSON result is written out as XML. Handlers keep nothing between
 * requests.
 */
#include "routes/route53/route53_endpoint.hpp"

#include "models/caller.hpp"
#include "models/decimal.hpp"
#include "models/route53/names.hpp"
#include "routes/route53/health.hpp"
#include "routes/route53/health_requests.hpp"
#include "routes/route53/input.hpp"
#include "routes/route53/output.hpp"
#include "routes/route53/paths.hpp"
#include "services/route53/health_checks.hpp"
#include "services/route53/record_sets.hpp"
#include "services/route53/zone_operations.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::routes::route53 {

namespace {

using models::route53::DnsName;
using models::route53::RecordType;
using models::route53::ZoneId;

// Both caps serve twice: as the largest page a client can get and as the page size when "maxitems"
// is absent.
constexpr std::size_t zone_cap = 100;
constexpr std::size_t record_cap = 300;

// The body of a reply whose root holds one change.
XmlNode with_change(std::string root, const models::route53::ChangeInfo& change) {
    return XmlNode(std::move(root)).child(output::change_node(change));
}

}  // namespace

// Builds the error but does not throw it, so callers write "throw unknown(request)". It quotes the
// path as it came, not the decoded segments.
AwsError unknown(const AwsRequest& request) {
    return AwsError::unsupported_operation("route53", request.method + " " + request.path);
}

std::size_t max_items(const models::request::Pairs& query, std::size_t cap) {
    // The first "maxitems" counts and later ones are not read: the values "2" and "x" give 2,
    // without a refusal.
    const auto found = std::find_if(query.begin(), query.end(),
                                    [](const auto& pair) { return pair.first == "maxitems"; });
    if (found == query.end()) return cap;
    const auto value = models::decimal::parse_unsigned(found->second);
    // A missing result covers text that is no number, an empty value and one too large to hold;
    // zero parses, so it needs its own test.
    if (!value || *value == 0) {
        throw input::invalid_input("maxitems '" + found->second + "' must be a positive integer");
    }
    // The comparison comes before the cast, so only a value below the cap is narrowed to size_t.
    // With a cap of 100, 5 gives 5 and 1000 gives 100.
    return *value < cap ? static_cast<std::size_t>(*value) : cap;
}

AwsResponse Route53Endpoint::respond(AwsRequest request) const {
    // The first function makes the normal reply, the second turns an AwsError into the error
    // document. Both use the request by reference, and both put its id into the answer: as a
    // header on success, as an argument to the error reply.
    return models::endpoint::guarded_answer(
        "Route 53 request",
        [&] {
            return route(request, paths::segments(request.path))
                .with_header("x-amzn-requestid", request.request_id);
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

AwsResponse Route53Endpoint::route(const AwsRequest& request, const Segments& segments) const {
    const auto& method = request.method;
    // Later code relies on this check: it makes segments[0] exist, settles the version once for
    // all branches and limits the path to four segments.
    if (segments.empty() || segments[0] != paths::version || segments.size() > 4) {
        throw unknown(request);
    }
    const auto n = segments.size();
    // A named empty string gives the reference below something that lives until the end of the
    // function. A path of the version alone leaves kind empty and ends in the final refusal.
    const std::string none;
    const auto& kind = n > 1 ? segments[1] : none;
    // Health paths are taken out first, whatever their method, and do not fall through to the zone
    // branches. The path test and the operation lookup are separate: "PUT healthcheck" is a health
    // path, but no rule names its operation, so it is refused here.
    if (paths::health_path(segments)) {
        if (const auto operation = paths::operation(method, segments)) {
            const bool tags = kind == "tags";
            std::optional<std::string> id;
            // The id sits in a different place by form: "tags/healthcheck/h1" has it in segment 3,
            // "healthcheck/h1" and "healthcheck/h1/status" in segment 2. The collection paths have
            // none, and id stays empty. A tags path that gets here has four segments, so index 3
            // exists.
            if (tags) {
                id = segments[3];
            } else if (n >= 3) {
                id = segments[2];
            }
            return health_route(request, std::string(*operation), id);
        }
        throw unknown(request);
    }
    if (n == 2) {
        if (kind == "hostedzone" && method == "POST") return create_zone(request);
        if (kind == "hostedzone" && method == "GET") return list_zones(request);
        if (kind == "hostedzonesbyname" && method == "GET") return list_by_name(request);
        if (kind == "hostedzonecount" && method == "GET") return count();
    } else if (n == 3) {
        // Passed on with any method: zone_route picks among GET, POST and DELETE and refuses the
        // rest itself, as route_tags does below.
        if (kind == "hostedzone") return zone_route(request, segments[2]);
        if (kind == "change" && method == "GET") return get_change(segments[2]);
    } else if (n == 4 && kind == "hostedzone") {
        const auto& what = segments[3];
        if (what == "rrset" && method == "GET") return list_records(request, segments[2]);
        if (what == "rrset" && method == "POST") return change_records(request, segments[2]);
        if (what == "associatevpc" && method == "POST") return associate(request, segments[2]);
        if (what == "disassociatevpc" && method == "POST") {
            return disassociate(request, segments[2]);
        }
    } else if (n == 4 && kind == "tags" && segments[2] == "hostedzone") {
        return route_tags(request, segments[3]);
    }
    // Reached by each path or method that no branch above returned for, including a known path
    // with the wrong method.
    throw unknown(request);
}

AwsResponse Route53Endpoint::zone_route(const AwsRequest& request, const std::string& id) const {
    // The decoded segment may be a bare id or carry the "/hostedzone/" prefix, as when a client
    // sends back the Id of an earlier reply with its slashes encoded.
    const auto zone_id = ZoneId::parse(id);
    if (request.method == "GET") {
        // One lookup feeds both elements, so the zone and its placement describe the same state
        // even if the zone changes meanwhile.
        const auto zone = service_->zones().zone(zone_id);
        return reply_.success(200, XmlNode("GetHostedZoneResponse")
                                       .child(output::zone_node(zone))
                                       .child(output::zone_placement(zone)));
    }
    if (request.method == "POST") {
        // The body is read before the update, so a refused body leaves the zone unchanged.
        const auto comment = input::zone_comment(request.body.view());
        const auto zone = service_->zones().update_comment(zone_id, comment);
        return reply_.success(
            200, XmlNode("UpdateHostedZoneCommentResponse").child(output::zone_node(zone)));
    }
    if (request.method == "DELETE") {
        return reply_.success(
            200, with_change("DeleteHostedZoneResponse", service_->zones().delete_zone(zone_id)));
    }
    throw unknown(request);
}

AwsResponse Route53Endpoint::create_zone(const AwsRequest& request) const {
    const auto input = input::create_zone(request.body.view());
    const auto created = service_->zones().create_zone(input);
    XmlNode root("CreateHostedZoneResponse");
    root.add_child(output::zone_node(created.zone));
    root.add_child(output::change_node(created.change));
    // Uses delegation_node directly, not zone_placement, so the reply for a private zone has a
    // DelegationSet too; its VPC follows as a separate element.
    root.add_child(output::delegation_node(created.zone));
    // front() needs a VPC to be there, and a public zone may have none. Only the first one is
    // written.
    if (!created.zone.vpcs.empty()) root.add_child(output::vpc_node(created.zone.vpcs.front()));
    // The location is an absolute URL with the bare zone id, while the Id element in the body
    // carries the "/hostedzone/" prefix.
    return reply_.success(201, std::move(root))
        .with_header("location", "https://" + std::string(models::route53::location_host) + "/" +
                                     std::string(paths::version) + "/hostedzone/" +
                                     created.zone.id.text());
}

AwsResponse Route53Endpoint::list_zones(const AwsRequest& request) const {
    const auto size = max_items(request.query, zone_cap);
    std::optional<ZoneId> marker;
    if (auto sent = request.query_value("marker")) marker = ZoneId::parse(*sent);
    const auto page = service_->zones().zone_page(marker, size);
    XmlNode zones("HostedZones");
    for (const auto& zone : page.zones) zones.add_child(output::zone_node(zone));
    XmlNode root("ListHostedZonesResponse");
    root.add_child(std::move(zones));
    // The marker is echoed only if the client sent one, and in its parsed form rather than as
    // typed.
    if (marker) root.add_text("Marker", marker->text());
    // One optional decides both elements, so IsTruncated is true exactly when a NextMarker
    // follows.
    root.add_text("IsTruncated", page.next.has_value());
    if (page.next) root.add_text("NextMarker", page.next->id.text());
    // This is the size in force, not the one asked for: a request for 1000 zones is answered with
    // 100.
    root.add_text("MaxItems", size);
    return reply_.success(200, std::move(root));
}

AwsResponse Route53Endpoint::list_by_name(const AwsRequest& request) const {
    const auto size = max_items(request.query, zone_cap);
    std::optional<DnsName> name;
    if (auto sent = request.query_value("dnsname")) name = DnsName::parse(*sent);
    std::optional<ZoneId> id;
    if (auto sent = request.query_value("hostedzoneid")) id = ZoneId::parse(*sent);
    // An id cannot mark a start by itself in a listing by name, so it is refused before the zones
    // are asked.
    if (id && !name) throw input::invalid_input("hostedzoneid requires dnsname");
    const auto page = service_->zones().zones_by_name(name, id, size);
    XmlNode zones("HostedZones");
    for (const auto& zone : page.zones) zones.add_child(output::zone_node(zone));
    XmlNode root("ListHostedZonesByNameResponse");
    root.add_child(std::move(zones));
    if (name) root.add_text("DNSName", name->text());
    if (id) root.add_text("HostedZoneId", id->text());
    root.add_text("IsTruncated", page.next.has_value());
    // Name and id are given together because the next request needs both: sending the id back
    // without the name would meet the refusal above.
    if (page.next) {
        root.add_text("NextDNSName", page.next->name.text());
        root.add_text("NextHostedZoneId", page.next->id.text());
    }
    root.add_text("MaxItems", size);
    return reply_.success(200, std::move(root));
}

AwsResponse Route53Endpoint::count() const {
    return reply_.success(
        200, XmlNode("GetHostedZoneCountResponse").text("HostedZoneCount", service_->zones().zone_count()));
}

AwsResponse Route53Endpoint::get_change(const std::string& id) const {
    const auto change = service_->zones().change(models::route53::ChangeId::parse(id));
    return reply_.success(200, with_change("GetChangeResponse", change));
}

AwsResponse Route53Endpoint::list_records(const AwsRequest& request, const std::string& id) const {
    const auto size = max_items(request.query, record_cap);
    models::route53::RecordStart start;
    if (auto sent = request.query_value("name")) start.name = DnsName::parse(*sent);
    if (auto sent = request.query_value("type")) start.kind = RecordType::parse(*sent);
    // The type is accepted only along with a name; the identifier is passed on without such a
    // check here.
    if (start.kind && !start.name) throw input::invalid_input("type requires name");
    start.set_identifier = request.query_value("identifier");
    const auto page = service_->record_sets().records(ZoneId::parse(id), start, size);
    XmlNode sets("ResourceRecordSets");
    for (const auto& record : page.records) sets.add_child(output::record_node(record));
    XmlNode root("ListResourceRecordSetsResponse");
    root.add_child(std::move(sets));
    root.add_text("IsTruncated", page.next.has_value());
    // The three values are what the client sends back as "name", "type" and "identifier" to go on.
    // The identifier is left out when the next set has none, as for a simple record.
    if (page.next) {
        root.add_text("NextRecordName", page.next->name.text());
        root.add_text("NextRecordType", page.next->kind.text());
        if (page.next->set_identifier) {
            root.add_text("NextRecordIdentifier", *page.next->set_identifier);
        }
    }
    root.add_text("MaxItems", size);
    return reply_.success(200, std::move(root));
}

AwsResponse Route53Endpoint::change_records(const AwsRequest& request,
                                            const std::string& id) const {
    // The whole batch is read before the id is parsed and the service called, so a body that
    // cannot be read is refused before any record changes.
    const auto batch = input::change_batch(request.body.view());
    const auto change = service_->record_sets().change_records(ZoneId::parse(id), batch);
    return reply_.success(200, with_change("ChangeResourceRecordSetsResponse", change));
}

AwsResponse Route53Endpoint::associate(const AwsRequest& request, const std::string& id) const {
    // Mirrors disassociate: the same body reader supplies the VPC and the comment, and only the
    // service call and the root name differ.
    const auto sent = input::vpc_change(request.body.view());
    const auto change = service_->zones().associate_vpc(ZoneId::parse(id), sent.vpc, sent.comment);
    return reply_.success(200, with_change("AssociateVPCWithHostedZoneResponse", change));
}

AwsResponse Route53Endpoint::disassociate(const AwsRequest& request, const std::string& id) const {
    const auto sent = input::vpc_change(request.body.view());
    const auto change = service_->zones().disassociate_vpc(ZoneId::parse(id), sent.vpc, sent.comment);
    return reply_.success(200, with_change("DisassociateVPCFromHostedZoneResponse", change));
}

AwsResponse Route53Endpoint::route_tags(const AwsRequest& request, const std::string& id) const {
    const auto zone_id = ZoneId::parse(id);
    if (request.method == "GET") {
        // Tags are part of the zone record, so listing them is an ordinary zone lookup.
        const auto zone = service_->zones().zone(zone_id);
        return reply_.success(
            200, XmlNode("ListTagsForResourceResponse").child(output::tag_set_node(zone)));
    }
    if (request.method == "POST") {
        const auto changes = input::tag_changes(request.body.view());
        // Additions and removals go to the service in one call, not as two separate updates. The
        // reply is a root element with no children.
        service_->zones().change_tags(zone_id, changes.add, changes.remove);
        return reply_.success(200, XmlNode("ChangeTagsForResourceResponse"));
    }
    throw unknown(request);
}

AwsResponse Route53Endpoint::health_route(const AwsRequest& request, const std::string& operation,
                                          const std::optional<std::string>& id) const {
    // Body and query are read into one input, since an operation may carry its values in either.
    // Together with the operation name and the optional id it forms the service request.
    const auto input = health::request_input(request.body.view(), request.query);
    // Unlike the zone calls in this class, the health-check call is given an owner, derived from
    // the ARN of the caller who made the request.
    const auto owner =
        services::route53::zones::owner_of(models::caller::Caller::request(request).arn);
    const auto result =
        service_->health_checks().health_request(health::request_of(operation, id, input), owner);
    XmlNode root(operation + "Response");
    // Each top-level member of the JSON result becomes a child of the root. A result that is not
    // an object leaves the root empty.
    if (result.is_object()) {
        for (const auto& [name, value] : result.items()) {
            root.add_child(health::write_xml(name, value));
        }
    }
    // Only creation answers 201 with a location. It reads HealthCheck.Id from the result, so the
    // service must return both members for this operation; at() throws if one is absent.
    if (operation != "CreateHealthCheck") return reply_.success(200, std::move(root));
    return reply_.success(201, std::move(root))
        .with_header("location", "https://" + std::string(models::route53::location_host) + "/" +
                                     std::string(paths::version) + "/healthcheck/" +
                                     result.at("HealthCheck").at("Id").get<std::string>());
}

}  // namespace quoravin::routes::route53
