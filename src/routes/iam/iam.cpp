/*
 * Answers an IAM call: respond refuses a foreign body, gathers the parameters, takes Action from
 * them, hands it to route with the verified caller's headers and wraps the elements that come back
 * in the query envelope. An AwsError thrown on that path becomes the error reply. The other
 * functions are helpers for the area modules. Listings pass through page_query, paginate and
 * page_nodes in that order, so that the filter a marker was made with is the one it is checked
 * against. Tags are read by parse_tags and written back through one member builder, tag_members.
 */
#include "routes/iam/iam.hpp"

#include "models/query.hpp"
#include "models/tag.hpp"
#include "routes/gateway/internal_headers.hpp"
#include "routes/protocol/query.hpp"
#include "services/iam/components.hpp"
#include "services/iam/paging.hpp"

namespace quoravin::routes::iam {

namespace {

// One member with Key and Value per tag, in order.
Nodes tag_members(const std::vector<models::tag::Tag>& tags) {
    Nodes members;
    members.reserve(tags.size());
    for (const auto& tag : tags) {
        members.push_back(XmlNode("member").text("Key", tag.key).text("Value", tag.value));
    }
    return members;
}

}  // namespace

PageQuery page_query(const QueryParams& params) {
    // Marker and MaxItems may differ from page to page and have to stay out of the filter: with
    // them in it, the marker of one page would be refused on the next.
    return page_query(params, params.canonical_filter({"Action", "Version", "Marker", "MaxItems"}));
}

PageQuery page_query(const QueryParams& params, std::string filter) {
    return {std::move(filter), params.get("Marker"), params.integer("MaxItems")};
}

Nodes list_nodes(std::string_view scope, const QueryParams& params, std::string list_name,
                 Nodes items) {
    // MaxItems is parsed here, before paginate looks at the marker, so a call with both wrong is
    // refused for MaxItems.
    const auto query = page_query(params);
    auto page = services::iam::paging::paginate(std::move(items), scope, query.filter, query.marker,
                                                query.max_items);
    return page_nodes(std::move(list_name), std::move(page.items), std::move(page.next_marker));
}

Nodes tag_list(std::string_view action, const QueryParams& params,
               const std::vector<models::tag::Tag>& tags) {
    return list_nodes(action, params, "Tags", tag_members(tags));
}

Nodes page_nodes(std::string list_name, Nodes page, std::optional<std::string> next_marker) {
    Nodes out;
    out.push_back(XmlNode::list(std::move(list_name), "member", std::move(page)));
    add_truncation(out, std::move(next_marker));
    return out;
}

void add_truncation(Nodes& out, std::optional<std::string> next_marker) {
    out.push_back(XmlNode::leaf("IsTruncated", next_marker.has_value()));
    if (next_marker) out.push_back(XmlNode::leaf("Marker", std::move(*next_marker)));
}

std::vector<models::tag::Tag> parse_tags(const QueryParams& params) {
    std::vector<models::tag::Tag> tags;
    for (const auto& group : params.nested("Tags")) {
        auto key = group.required("Key");
        tags.push_back({std::move(key), group.required("Value")});
    }
    return tags;
}

std::vector<models::tag::Tag> request_tags(const AwsRequest& request) {
    try {
        // An AwsError from gathering the parameters is caught here too, not just one from a bad
        // tag group; other exceptions pass on to the caller.
        return parse_tags(*request_params(request));
    } catch (const AwsError&) {
        return {};
    }
}

XmlNode tags_node(const std::vector<models::tag::Tag>& tags) {
    return XmlNode::list("Tags", "member", tag_members(tags));
}

std::string percent_encoded(std::string_view document) {
    return models::query::percent_encode(document);
}

Outcome answer(std::span<const Operation> rows, IamComponents& iam, std::string_view action,
               const QueryParams& params, const Caller& caller) {
    for (const auto& row : rows) {
        // The match is exact, case included, and the first row of that name wins.
        if (row.name == action) return row.handler(iam, action, params, caller);
    }
    return std::nullopt;
}

IamEndpoint::IamEndpoint(std::shared_ptr<IamComponents> iam)
    : reply_(std::string(xml_namespace)), iam_(std::move(iam)) {}

models::request::Protocol IamEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Query;
}

AwsResponse IamEndpoint::respond(AwsRequest request) const {
    const auto& request_id = request.request_id;
    return models::endpoint::guarded_answer(
        "IAM request",
        [&] {
            protocol::query::refuse_foreign_body(request);
            // params is a reference into this object, so held has to stay alive until route has
            // returned.
            const auto held = request_params(request);
            const auto& params = *held;
            const auto action = params.get("Action");
            // Only an absent Action counts as missing; an empty one goes on to route, which finds
            // no row for it and answers InvalidAction.
            if (!action) throw AwsError::missing_parameter("Action");
            auto result = route(*action, params, request.header(gateway::verified_user_header),
                                request.header(gateway::verified_arn_header));
            return reply_.success(*action, request_id, std::move(result));
        },
        [&](const AwsError& error) { return reply_.error(error, request_id); });
}

}  // namespace quoravin::routes::iam
