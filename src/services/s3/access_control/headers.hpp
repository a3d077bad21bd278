// Reading the ACL a request carries: the canned "x-amz-acl" header, the "x-amz-grant-" headers
// and the AccessControlPolicy document of PutBucketAcl and PutObjectAcl. Every ACL returned has
// passed `validate` against the owner given. Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "services/s3/access_control/acl.hpp"

namespace quoravin::services::s3::acl {

// Nothing when the headers carry neither "x-amz-acl" nor a grant header; else the ACL they
// give (grant headers read in name order). Throws "InvalidArgument" (both kinds, an unknown
// canned value or grant header, a malformed grant item), "NotImplemented" for "emailAddress",
// and `validate`'s errors.
std::optional<Acl> parse_headers(const std::map<std::string, std::string>& headers,
                                 std::string_view owner, bool object);

// The ACL of a PutBucketAcl or PutObjectAcl: its headers or its AccessControlPolicy `body`, not
// both and not neither ("InvalidArgument"). Throws "MalformedXML" "Malformed ACL XML" for a body
// that is not well-formed XML, and the errors of `parse_headers`.
Acl parse_request(const std::map<std::string, std::string>& headers, std::string_view body,
                  std::string_view owner, bool object);

// The first child element named `name` (local name), or an empty node.
pugi::xml_node find(const pugi::xml_node& element, std::string_view name);
// Every child element is named one of `allowed`, each at most once; else "InvalidArgument".
void unique_children(const pugi::xml_node& element,
                     std::initializer_list<std::string_view> allowed);

}  // namespace quoravin::services::s3::acl
