// The shared front of the JSON-protocol services whose state is a catalog document: request
// admission by target prefix, decoding into typed request records, and MaxResults/NextToken
// paging whose tokens are bound to the query that issued them. Stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/json_input.hpp"

namespace quoravin::routes::protocol::catalog_json {

using json_input::JsonInput;

// Admits a POST to "/" whose x-amz-target is "{prefix}.{Operation}" (one non-empty operation
// without dots) and reads its body; anything else is "UnknownOperationException".
JsonInput json_request(const AwsRequest& request, std::string_view prefix);

// The operation an "x-amz-target" names: the text after its last "." (all of it without one;
// empty without the header).
std::string operation_name(const AwsRequest& request);

// The body as one JSON value; malformed or empty is "SerializationException".
nlohmann::json read_body(std::string_view body);
// "ValidationException" (400) "Missing or invalid request members".
AwsError invalid_members();

// Reads a request record through its from_json; a missing required member or a member of the
// wrong type or shape is invalid_members(), whatever the reader said.
template <typename Record>
Record decode_value(const nlohmann::json& value) {
    return models::aws::json_members::record<Record>(value, invalid_members);
}

template <typename Record>
Record decode(std::string_view body) {
    return decode_value<Record>(read_body(body));
}

// The 64 lower-case hex digits of SHA-256 over the compact, name-ordered JSON of
// [region, operation, body without its top-level NextToken and MaxResults]; a body that is
// not JSON counts as an empty object.
std::string page_scope(const AwsRequest& request, std::string_view operation,
                       std::string_view body);

// The page a request asks for: its first item (the offset its NextToken names, issued under
// `scope`; 0 without one) and its size (MaxResults, 1..maximum, default maximum). Throws
// "ValidationException" "MaxResults is out of range" and invalid_token(); the start is not yet
// judged against the listing, which must hold at least that many items.
struct Window {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};
Window window(const JsonInput& input, std::uint64_t maximum, std::string_view scope);
// The NextToken of the page that starts at `offset` of the listing of `scope`.
std::string next_token(std::uint64_t offset, std::string_view scope);
// "InvalidNextToken" (400) "Invalid pagination token for this query".
AwsError invalid_token();

// One page of `listing` as {list_member: [...], "NextToken": ...}, sized by the input's
// MaxResults (1..maximum, default maximum) and started at its NextToken, which must have been
// issued under the same `scope`.
nlohmann::json page(std::vector<nlohmann::json> listing, const JsonInput& input,
                    std::string_view list_member, std::uint64_t maximum, std::string_view scope);

// The items [start, start + size) of a listing, which holds them all.
using PageRenderer =
    std::function<std::vector<nlohmann::json>(std::uint64_t start, std::uint64_t size)>;
// The same page of a listing of `count` items of which only the page's are made: `render` is
// called once, with the page's start and its size cut to what the listing holds (not called for
// an empty page). Tokens as the form above issues and reads them.
nlohmann::json page(std::uint64_t count, const PageRenderer& render, const JsonInput& input,
                    std::string_view list_member, std::uint64_t maximum, std::string_view scope);

}  // namespace quoravin::routes::protocol::catalog_json
