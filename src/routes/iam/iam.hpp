// IamEndpoint: the IAM API (version 2010-05-08) over the query protocol. It gathers the request
// parameters, dispatches on `Action` through the operation tables of the IAM area modules and
// answers in the query protocol's XML. Also the helpers every IAM area module shares: the
// parameter gathering, the paged list envelope, the reading of `Tags` and the tag list element.
// Built once by the assembly around the shared IAM components; keeps no state of its own, so
// safe for concurrent requests. Request parameters and replies carry secrets: nothing here logs
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "models/operation_table.hpp"
#include "models/query.hpp"
#include "models/tag.hpp"
#include "models/xml.hpp"
#include "routes/actions/request_parameters.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::iam::directory {
class Iam;
class IamComponents;
}

namespace quoravin::routes::iam {

using models::query::QueryParams;
// What the route modules read and change; the directory that owns it (Iam) is what the
// assembly and the tests build.
using services::iam::directory::Iam;
using services::iam::directory::IamComponents;
using Nodes = std::vector<XmlNode>;
// What an area module answers: nothing when the action is not one of its own, else the elements
// of the action's result, possibly none. Failures are thrown AwsErrors.
using Outcome = std::optional<Nodes>;

// Who calls, in the gateway's word, never the client's: the verified caller's IAM user name (none
// for a caller that is no IAM user) and ARN.
struct Caller {
    const std::optional<std::string>& user;
    const std::optional<std::string>& arn;
};

// The caller of a call the gateway verified no one for.
inline const std::optional<std::string> unverified;
inline const Caller no_caller{unverified, unverified};

// An operation's handler: the elements of the result of `action`, possibly none. Failures are
// thrown AwsErrors.
using Handler = Nodes (*)(IamComponents& iam, std::string_view action, const QueryParams& params,
                          const Caller& caller);
// A row of an area module's operation table: read-only as the operation inventory counts it
// (from the name).
using Operation = models::operation_table::Operation<Handler>;

// What the row of `table` named `action` answers; nothing when the table does not list it.
template <class Table>
Outcome answer(const Table& table, IamComponents& iam, std::string_view action,
               const QueryParams& params, const Caller& caller) {
    const auto* row = table.find(action);
    if (row == nullptr) return std::nullopt;
    return row->handler(iam, action, params, caller);
}

// The same over rows as written, searched one by one: for an area's own entry, not the
// endpoint's dispatch.
Outcome answer(std::span<const Operation> rows, IamComponents& iam, std::string_view action,
               const QueryParams& params, const Caller& caller);

inline constexpr std::string_view xml_namespace = "https://iam.amazonaws.com/doc/2010-05-08/";

// The request's parameters, as IAM authorization reads them too.
using routes::actions::request_params;

// The paging members of a listing call: the filter its Marker is bound to, its Marker and its
// MaxItems.
struct PageQuery {
    std::string filter;
    std::optional<std::string> marker;
    std::optional<std::int64_t> max_items;
};
// The filter is every parameter but Action, Version, Marker and MaxItems.
PageQuery page_query(const QueryParams& params);
// The same with the listing's own filter.
PageQuery page_query(const QueryParams& params, std::string filter);

// The paged list envelope: the list element `list_name` holding the page of `items` (each
// renamed "member"), `IsTruncated`, and `Marker` when items follow. The marker is bound to
// `scope` (the action) and to the filter of page_query(params).
Nodes list_nodes(std::string_view scope, const QueryParams& params, std::string list_name,
                 Nodes items);

// The paged tag listing: `Tags` (one member with Key and Value per tag, in order), `IsTruncated`
// and `Marker` when tags remain, paged by Marker and MaxItems under the action's scope.
Nodes tag_list(std::string_view action, const QueryParams& params,
               const std::vector<models::tag::Tag>& tags);

// The same envelope around a page already cut: the list element, `IsTruncated`, and `Marker`
// when `next_marker` is given.
Nodes page_nodes(std::string list_name, Nodes page, std::optional<std::string> next_marker);
// Appends to `out` the envelope's end: `IsTruncated`, and `Marker` when `next_marker` is given.
void add_truncation(Nodes& out, std::optional<std::string> next_marker);

// The tags of Tags.N.Key/Value or Tags.member.N.Key/Value in ascending N; each group needs its
// Key and then its Value ("MissingParameter"). Tag rules are the receiving operation's.
std::vector<models::tag::Tag> parse_tags(const QueryParams& params);
// The tags of the call as parse_tags reads them, for its decision; none when parse_tags refuses
// them, for then the call is refused.
std::vector<models::tag::Tag> request_tags(const AwsRequest& request);

// The `Tags` list: one member with `Key` and `Value` per tag, in the given order.
XmlNode tags_node(const std::vector<models::tag::Tag>& tags);

// A policy document as IAM replies write it: every byte but ASCII letters and digits as "%XX".
std::string percent_encoded(std::string_view document);

// Every area module's rows, in one index built on first use: each of operations.hpp's names,
// once.
std::span<const Operation> operation_rows();
// The row named `action`; null for a name no area module lists.
const Operation* operation_named(std::string_view action);

class IamEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit IamEndpoint(std::shared_ptr<IamComponents> iam);

    // The query protocol, whatever the request's Content-Type.
    models::request::Protocol protocol(const AwsRequest& request) const override;
    // A body that is not form-encoded is refused (query_body_refusal) before any action runs.
    AwsResponse respond(AwsRequest request) const override;

    // The result elements of `action`, or "InvalidAction" when no area module lists it. The
    // verified caller's user name and ARN are the gateway's word, never the client's.
    Nodes route(std::string_view action, const QueryParams& params,
                const std::optional<std::string>& verified_user,
                const std::optional<std::string>& verified_arn) const;

  private:
    protocol::reply::QueryReply reply_;
    std::shared_ptr<IamComponents> iam_;
};

}  // namespace quoravin::routes::iam
