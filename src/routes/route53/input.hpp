// The readers of Route 53 request bodies: each turns an XML document into the input of one zone
// operation, or refuses it with "InvalidInput" before anything changes. Elements are found among
// the children of an element by their local name, the first of a name counting; elements the
// readers do not know are passed over. Stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/route53/records.hpp"
#include "models/tag.hpp"

namespace quoravin::routes::route53::input {

// "InvalidInput" (400) with "Invalid request: " and the detail.
AwsError invalid_input(std::string_view detail);

// The root element of `body`, parsed into `document`: the body must be UTF-8 ("request body is
// not UTF-8") and one well-formed XML document without a document type that declares anything
// ("could not parse request body: " and the fault). Its name and namespace are not looked at.
pugi::xml_node root_of(std::string_view body, pugi::xml_document& document);

// What `read` gives for the root element of `body`.
template <class Read>
auto with_root(std::string_view body, Read&& read) {
    pugi::xml_document document;
    return read(root_of(body, document));
}

// The first child element named `name`; an empty node when none.
pugi::xml_node element(const pugi::xml_node& parent, std::string_view name);
// The text of the child named `name`; "missing required element {name}" when absent.
std::string required(const pugi::xml_node& parent, std::string_view name);
// The child's integer; none when absent, "{name} '{text}' is not an integer" when not one.
std::optional<std::int64_t> integer(const pugi::xml_node& parent, std::string_view name);
// "VPCRegion" then "VPCId", both required.
models::route53::Vpc vpc(const pugi::xml_node& element);

// A VPC association (associate and disassociate) and its comment.
struct VpcChange {
    models::route53::Vpc vpc;
    std::optional<std::string> comment;
};

// The tags to add and the keys to remove, each in document order.
struct TagChanges {
    std::vector<models::tag::Tag> add;
    std::vector<std::string> remove;
};

models::route53::NewHostedZone create_zone(std::string_view body);
// The comment of UpdateHostedZoneComment; none when absent.
std::optional<std::string> zone_comment(std::string_view body);
// A ChangeResourceRecordSets batch. Refuses an empty "SetIdentifier" and the routing-policy
// elements no record set holds ("Region", "GeoLocation", "GeoProximityLocation",
// "CidrRoutingConfig", "MultiValueAnswer", "TrafficPolicyInstanceId").
models::route53::ChangeBatch change_batch(std::string_view body);
VpcChange vpc_change(std::string_view body);
TagChanges tag_changes(std::string_view body);

}  // namespace quoravin::routes::route53::input
