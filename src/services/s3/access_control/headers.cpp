/*
 * Builds an ACL from a request that states it in one of three ways: a canned name, grant headers
 * or an XML body. parse_request tries the headers first and turns to the body only when they carry
 * no ACL; mixing the forms is refused. Both the header path and the body path end in validate, so
 * an ACL is returned only after that check. Input that breaks a rule is reported by throwing,
 * never by a partial result.
 */
#include "services/s3/access_control/headers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::acl {

namespace {

using namespace std::string_view_literals;
using models::error::AwsError;

constexpr std::string_view instance_namespace = "http://www.w3.org/2001/XMLSchema-instance";
// Names are compared exactly, so the header map must hold them in lower case.
constexpr std::string_view grant_prefix = "x-amz-grant-";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> grant_headers = {{
    {"x-amz-grant-full-control", "FULL_CONTROL"},
    {"x-amz-grant-read", "READ"},
    {"x-amz-grant-read-acp", "READ_ACP"},
    {"x-amz-grant-write", "WRITE"},
    {"x-amz-grant-write-acp", "WRITE_ACP"},
}};

Grant group(std::string_view uri, std::string permission) {
    return Grant{Grantee{Grantee::Kind::Group, std::string(uri)}, std::move(permission)};
}

// The canned ACL `value` appended to the owner's grant.
void canned(Acl& acl, std::string_view value, bool object) {
    // The owner's grant is already in the ACL when this is called, so "private" has nothing to
    // add.
    if (value == "private") return;
    if (value == "public-read") {
        acl.grants.push_back(group(all_users, "READ"));
    } else if (value == "public-read-write" && !object) {
        acl.grants.push_back(group(all_users, "READ"));
        acl.grants.push_back(group(all_users, "WRITE"));
    } else if (value == "authenticated-read") {
        acl.grants.push_back(group(authenticated_users, "READ"));
    } else if (value != "bucket-owner-full-control" || !object) {
        // Reached by unknown names and by names used at the wrong level: "public-read-write" on an
        // object and "bucket-owner-full-control" on a bucket. On an object the latter is accepted
        // and adds no grant.
        throw invalid();
    }
}

// The items of one grant header, each "id", "uri" or "emailAddress" = a quoted value.
void read_items(Acl& acl, std::string_view value, const std::string& permission) {
    // Each pass cuts the value at the next comma, so id="a", uri="b" gives a canonical grant and
    // then a group grant, both with the header's permission. An empty value or a trailing comma
    // leaves an item without "=", which is refused. Commas inside quotes also split, so a quoted
    // value cannot contain one.
    while (true) {
        const auto comma = value.find(',');
        const auto item = models::utf8::trim_white_space(value.substr(0, comma));
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) throw invalid();
        const auto key = models::utf8::trim_white_space(item.substr(0, equals));
        const auto quoted = models::utf8::trim_white_space(item.substr(equals + 1));
        // Tested before the quotes, so an e-mail grantee gets its own error even when its value is
        // not quoted.
        if (key == "emailAddress") throw unsupported_grantee();
        // The length test rules out a lone quote mark, which would pass as both the opening and
        // the closing one and make the size minus 2 below wrap around.
        if (quoted.size() < 2 || !quoted.starts_with('"') || !quoted.ends_with('"')) {
            throw invalid();
        }
        const std::string carried(quoted.substr(1, quoted.size() - 2));
        if (key == "id") {
            acl.grants.push_back(Grant{Grantee{Grantee::Kind::Canonical, carried}, permission});
        } else if (key == "uri") {
            acl.grants.push_back(Grant{Grantee{Grantee::Kind::Group, carried}, permission});
        } else {
            throw invalid();
        }
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

// The element's text (its first child when that is text, not trimmed); "InvalidArgument" when
// the element is missing or has none.
std::string required_text(const pugi::xml_node& element) {
    const auto text = element ? models::xml_reader::text(element) : std::nullopt;
    if (!text) throw invalid();
    return std::string(*text);
}

// The namespace URI the prefix `prefix` stands for at `element`, from the nearest declaration.
std::optional<std::string_view> namespace_of(pugi::xml_node element, std::string_view prefix) {
    const std::string declaration = "xmlns:" + std::string(prefix);
    // Climbing from the element outwards makes an inner declaration win over an outer one, as XML
    // scoping requires. The loop ends when the top of the document has no parent.
    for (; element; element = element.parent()) {
        if (const auto attribute = element.attribute(declaration.c_str())) {
            return std::string_view(attribute.value());
        }
    }
    return std::nullopt;
}

// The value of the grantee's "type" attribute in the XML Schema instance namespace.
std::optional<std::string> instance_type(const pugi::xml_node& grantee) {
    // The prefix is the sender's choice, so the attribute is recognised by the namespace its
    // prefix resolves to: q:type="Group" gives "Group" if q is bound to the instance namespace. An
    // unprefixed "type" is skipped, since such an attribute belongs to no namespace.
    for (const auto& attribute : grantee.attributes()) {
        const std::string_view name = attribute.name();
        const auto colon = name.find(':');
        if (colon == std::string_view::npos || name.substr(colon + 1) != "type") continue;
        if (namespace_of(grantee, name.substr(0, colon)) == instance_namespace) {
            return std::string(attribute.value());
        }
    }
    return std::nullopt;
}

// The grantee's type decides which children it may have, so it is resolved before they are read. A
// missing grantee, type or required text throws.
Grant read_grant(const pugi::xml_node& element) {
    if (models::xml_reader::local_name(element) != "Grant") throw invalid();
    unique_children(element, {"Grantee", "Permission"});
    const auto grantee = find(element, "Grantee");
    if (!grantee) throw invalid();
    const auto type = instance_type(grantee);
    if (!type) throw invalid();
    Grant grant;
    if (*type == "CanonicalUser") {
        unique_children(grantee, {"ID", "DisplayName"});
        grant.grantee = Grantee{Grantee::Kind::Canonical, required_text(find(grantee, "ID"))};
    } else if (*type == "Group") {
        unique_children(grantee, {"URI"});
        grant.grantee = Grantee{Grantee::Kind::Group, required_text(find(grantee, "URI"))};
    } else if (*type == "AmazonCustomerByEmail") {
        // The shape is checked first: a malformed e-mail grantee is reported as invalid, a
        // well-formed one as unsupported.
        unique_children(grantee, {"EmailAddress"});
        throw unsupported_grantee();
    } else {
        throw invalid();
    }
    grant.permission = required_text(find(element, "Permission"));
    return grant;
}

// Body text that cannot be parsed as XML gives "MalformedXML"; bad UTF-8 and a well-formed
// document of the wrong structure give the invalid() error instead.
Acl read_document(std::string_view body, std::string_view owner, bool object) {
    if (!models::utf8::valid(body)) throw invalid();
    const auto document = models::xml_reader::read(body);
    if (!document) throw AwsError("MalformedXML", "Malformed ACL XML", 400);
    const auto root = document->document_element();
    if (models::xml_reader::local_name(root) != "AccessControlPolicy") throw invalid();
    unique_children(root, {"Owner", "AccessControlList"});
    const auto owner_element = find(root, "Owner");
    if (!owner_element) throw invalid();
    unique_children(owner_element, {"ID", "DisplayName"});
    Acl acl;
    // This is the owner the sender wrote, not the actual one. Both go to validate below, so the
    // ACL must not be used before that call.
    acl.owner = required_text(find(owner_element, "ID"));
    const auto list = find(root, "AccessControlList");
    if (!list) throw invalid();
    for (const auto& child : list.children()) {
        // Text and comment nodes between the grants are skipped; an element that is not a Grant
        // makes read_grant throw. An empty list reaches validate with no grants.
        if (child.type() == pugi::node_element) acl.grants.push_back(read_grant(child));
    }
    validate(acl, owner, object);
    return acl;
}

}  // namespace

// No value means that the headers state no ACL at all, which parse_request relies on to tell
// "absent" from "wrong"; wrong headers throw.
std::optional<Acl> parse_headers(const std::map<std::string, std::string>& headers,
                                 std::string_view owner, bool object) {
    std::vector<std::pair<std::string_view, std::string_view>> grants;
    // The map is sorted, so all names with the prefix lie next to each other and the loop can stop
    // at the first one without it. The collected views point into the map, which must stay
    // unchanged during the call.
    for (auto it = headers.lower_bound(std::string(grant_prefix));
         it != headers.end() && std::string_view(it->first).starts_with(grant_prefix); ++it) {
        grants.emplace_back(it->first, it->second);
    }
    const auto canned_value = headers.find("x-amz-acl");
    const bool has_canned = canned_value != headers.end();
    if (has_canned && !grants.empty()) throw invalid();
    if (!has_canned && grants.empty()) return std::nullopt;
    auto acl = private_acl(owner);
    if (has_canned) {
        canned(acl, canned_value->second, object);
    } else {
        // Explicit grants replace the default owner grant rather than add to it: the owner keeps
        // full control only if a header grants it.
        acl.grants.clear();
        for (const auto& grant : grants) {
            const auto known =
                std::find_if(grant_headers.begin(), grant_headers.end(),
                             [&](const auto& row) { return row.first == grant.first; });
            // A misspelt grant header is refused rather than ignored, so the sender does not end
            // up with fewer grants than were asked for.
            if (known == grant_headers.end()) throw invalid();
            read_items(acl, grant.second, std::string(known->second));
        }
    }
    validate(acl, owner, object);
    return acl;
}

// Headers are parsed even when a body is present, so a header error is thrown before the body is
// looked at. Exactly one source must supply the ACL; none and both are refused alike.
Acl parse_request(const std::map<std::string, std::string>& headers, std::string_view body,
                  std::string_view owner, bool object) {
    auto from_headers = parse_headers(headers, owner, object);
    if (body.empty()) {
        if (!from_headers) throw invalid();
        return std::move(*from_headers);
    }
    if (from_headers) throw invalid();
    return read_document(body, owner, object);
}

// Compares local names, so the prefix used by the sender does not matter. The first match is
// returned, or a null node that tests false when there is none; readers here call unique_children
// beforehand on the same element.
pugi::xml_node find(const pugi::xml_node& element, std::string_view name) {
    for (const auto& child : element.children()) {
        if (child.type() == pugi::node_element && models::xml_reader::local_name(child) == name) {
            return child;
        }
    }
    return {};
}

// Turns a failed distinct_children check into the ACL error, so callers can go on to find children
// without handling a result.
void unique_children(const pugi::xml_node& element,
                     std::initializer_list<std::string_view> allowed) {
    if (!distinct_children(element, allowed)) throw invalid();
}

}  // namespace quoravin::services::s3::acl
