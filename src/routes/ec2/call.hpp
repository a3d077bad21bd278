// Call: one EC2 query request as the action routers read it (its region and its one parameter
// list), with the readers every router shares and the two body builders. The endpoint owns the
// Call for the length of a request and routers borrow it; a plain value, read-only once built.
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/ec2/catalog.hpp"
#include "models/error.hpp"
#include "models/query.hpp"
#include "models/region.hpp"
#include "models/request.hpp"
#include "models/tag.hpp"
#include "models/xml.hpp"

namespace quoravin::routes::ec2::call {

using models::ec2::catalog::DescribeFilter;
using models::ec2::catalog::Page;
using models::ec2::catalog::PageRequest;
using models::tag::Tag;
using models::xml::XmlNode;

// AWS's public service domain, as the EC2 endpoint host names end ("ec2.{region}.{domain}").
inline constexpr std::string_view default_domain = "amazonaws.com";

// The parameter list of the request: the query-string pairs in order, then the body's pairs read
// as application/x-www-form-urlencoded whatever its content type says. Duplicates stay; readers
// take the first pair of a name. The gateway's decoding is used when it read the body as a form.
models::query::QueryParams parameters(const AwsRequest& request);

struct Call {
    Region region;
    models::query::QueryParams params;
    // The service domain of the host names a reply writes (regionEndpoint); an endpoint setting.
    std::string domain{default_domain};

    // The value of the first parameter named exactly `name`.
    std::optional<std::string> get(std::string_view name) const { return params.get(name); }
    // As get; absent is "MissingParameter".
    std::string required(std::string_view name) const { return params.required(name); }
    // The values of name.N or name.member.N, in ascending N.
    std::vector<std::string> list(std::string_view name) const { return params.list(name); }
    // Exactly "true" or "false": absent is "MissingParameter", any other text
    // "InvalidParameterValue" with the text as detail.
    bool flag(std::string_view name) const;
    // MaxResults (an integer within 5..1000, else "InvalidParameterValue") and NextToken as
    // sent; the token is checked only when the page is cut.
    PageRequest page() const;
    // Filter.N in ascending N: each group's first Name, with its Value.M list (maybe empty); a
    // group without a Name is left out.
    std::vector<DescribeFilter> filters() const;
    // The tags a creation request gives for `resource_type` (its tag groups whose ResourceType is
    // that type), in order.
    std::vector<Tag> tags_for(std::string_view resource_type) const {
        return params.resource_type_tags(resource_type);
    }
};

// What a router answers: nothing when the action is not its own, else the reply body. A router
// throws AwsError for an action it owns and refuses.
using Outcome = std::optional<std::vector<XmlNode>>;

// The body of an action without a result of its own: `return` "true".
std::vector<XmlNode> done();

// The list element `list_name` holding one `item` per element of `items` (the builder's
// element, renamed), in order.
template <class Items, class Build>
XmlNode item_set(std::string list_name, const Items& items, Build&& item_builder) {
    std::vector<XmlNode> nodes;
    nodes.reserve(std::size(items));
    for (const auto& item : items) nodes.push_back(item_builder(item));
    return XmlNode::list(std::move(list_name), "item", std::move(nodes));
}

// The body of a list reply: the list element as `item_set` writes it.
template <class Items, class Build>
std::vector<XmlNode> listed(std::string list_name, const Items& items, Build&& item_builder) {
    std::vector<XmlNode> body;
    body.push_back(item_set(std::move(list_name), items, item_builder));
    return body;
}

// The body of a paged describe: the list of the page's items as `listed` writes it, then
// `nextToken` when another page follows.
template <class T, class Build>
std::vector<XmlNode> paged(std::string list_name, const Page<T>& page, Build&& item_builder) {
    auto body = listed(std::move(list_name), page.items, item_builder);
    if (page.next_token) body.push_back(XmlNode::leaf("nextToken", *page.next_token));
    return body;
}

// The page of a describe, its selection answered before its paging: when MaxResults or NextToken
// is refused, `describe_page` first runs on a default request, so that the selection's own
// refusal (a missing ID, an unknown filter) comes before the paging's.
template <class Describe>
auto paged_after_selection(const Call& call, Describe&& describe_page) {
    PageRequest request;
    try {
        request = call.page();
    } catch (const models::error::AwsError&) {
        (void)describe_page(PageRequest{});
        throw;
    }
    return describe_page(request);
}

}  // namespace quoravin::routes::ec2::call
