// RequestParameters: the parameters of one request, decoded once with the protocol of the endpoint
// that serves it, and shared by everything that reads them (the endpoint, authorization, activity
// recording, the audit capture). Immutable once decoded; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "models/decoded_bound.hpp"
#include "models/query.hpp"
#include "models/request.hpp"
#include "models/request_protocol.hpp"

namespace quoravin::models::request {

// The multiple a body's decoded form may take of its bytes, unless its service says otherwise.
inline constexpr std::size_t decoded_multiple = decoded_bound::multiple;

class RequestParameters {
  public:
    // Reads the request with `protocol`. Never fails: a body the protocol cannot read adds no
    // parameters, and neither does one of more than `most_members` members (query pairs, JSON
    // values), nor one whose decoded form would pass `multiple` times its bytes (beyond
    // decoded_bound's allowance), both reckoned without decoding it. With `any_form`, the query
    // protocol reads a body as a form whatever its Content-Type, as the services that always do.
    static std::shared_ptr<const RequestParameters> decode(
        const AwsRequest& request, Protocol protocol,
        std::optional<std::size_t> most_members = std::nullopt, bool any_form = false,
        std::size_t multiple = decoded_multiple);

    // What `decode` gives a body past those bounds (crowded or dense: the query-string pairs
    // alone), reckoned without decoding it; null for a body within them, which `decode` reads.
    static std::shared_ptr<const RequestParameters> past_bounds(
        const AwsRequest& request, Protocol protocol,
        std::optional<std::size_t> most_members = std::nullopt, bool any_form = false,
        std::size_t multiple = decoded_multiple);
    // `decode` of a body that past_bounds has found within the bounds, which are not reckoned
    // again.
    static std::shared_ptr<const RequestParameters> decode_within(const AwsRequest& request,
                                                                  Protocol protocol,
                                                                  bool any_form = false);
    // The parameters of what the request tells outside its body: its query-string pairs, then
    // for the query protocol its form's `action` as the pair "Action". No decoding: the body is
    // not read.
    static std::shared_ptr<const RequestParameters> of_head(const AwsRequest& request,
                                                            Protocol protocol,
                                                            std::optional<std::string> action);

    Protocol protocol() const { return protocol_; }
    // The query-string pairs, followed for the query protocol by those of a form body (a body
    // without Content-Type counts as one).
    const query::QueryParams& pairs() const { return pairs_; }
    // The JSON protocol's body as a JSON value; nothing for other protocols and for a body that is
    // empty, not JSON or nested too deeply.
    const nlohmann::json* json() const { return json_ ? &*json_ : nullptr; }
    // The query protocol's body was not read: it is not empty and its Content-Type is not a form.
    bool foreign_body() const { return foreign_body_; }
    // The query protocol's form body held ill-formed UTF-8, which `pairs` shows replaced by
    // U+FFFD.
    bool ill_formed_body() const { return ill_formed_body_; }
    // The body held more members than the decoding was allowed to read.
    bool crowded_body() const { return crowded_body_; }
    // The body's members were too many for its size: decoded, they would pass the multiple.
    bool dense_body() const { return dense_body_; }

    // How many requests were decoded in this process (tests count the decodings of one request).
    static std::uint64_t decodings();

  private:
    Protocol protocol_ = Protocol::Rest;
    query::QueryParams pairs_;
    std::optional<nlohmann::json> json_;
    bool foreign_body_ = false;
    bool crowded_body_ = false;
    bool dense_body_ = false;
    bool ill_formed_body_ = false;
};

// The protocol of a request when no endpoint says otherwise: the one its service's descriptor
// names among the services the process knows (models::service::known); Json for any other.
Protocol request_protocol(const AwsRequest& request);

// The parameters the gateway attached to the request; for a request built elsewhere (tests,
// requests that stand for an action), decoded now with `fallback`, by default request_protocol.
std::shared_ptr<const RequestParameters> parameters_of(const AwsRequest& request);
std::shared_ptr<const RequestParameters> parameters_of(const AwsRequest& request,
                                                       Protocol fallback);

}  // namespace quoravin::models::request
