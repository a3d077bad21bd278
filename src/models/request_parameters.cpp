/*
 * Turns a request into one immutable set of parameters, according to its protocol. decode first
 * lets past_bounds measure the body without decoding it, and only a body within the limits goes on
 * to decode_within. Query-string pairs are kept on every path; what varies is whether the body
 * adds pairs, a JSON value or only a flag telling why it was not read. Readers go through
 * parameters_of, which prefers the set already attached to the request.
 */
#include "models/request_parameters.hpp"

#include <atomic>

#include "models/json/footprint.hpp"
#include "models/json/reader.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::models::request {

namespace {

// Shared by all threads. Relaxed order is enough because the count guards no other data.
std::atomic<std::uint64_t> decoded{0};

}  // namespace

std::shared_ptr<const RequestParameters> RequestParameters::decode(
    const AwsRequest& request, Protocol protocol, std::optional<std::size_t> most_members,
    bool any_form, std::size_t multiple) {
    if (auto refused = past_bounds(request, protocol, most_members, any_form, multiple)) {
        // A refused body counts as one decoding too; decode_within does its own counting, so each
        // call of decode adds exactly one.
        decoded.fetch_add(1, std::memory_order_relaxed);
        return refused;
    }
    return decode_within(request, protocol, any_form);
}

std::shared_ptr<const RequestParameters> RequestParameters::decode_within(const AwsRequest& request,
                                                                          Protocol protocol,
                                                                          bool any_form) {
    decoded.fetch_add(1, std::memory_order_relaxed);
    auto out = std::make_shared<RequestParameters>();
    out->protocol_ = protocol;
    // Query-string pairs come first and form pairs are appended, so a lookup that takes the first
    // match would prefer the query string.
    Pairs pairs = request.query;
    const bool form = protocol == Protocol::Query && (any_form || query::form_content(request));
    if (protocol == Protocol::Query && !request.body.empty()) {
        if (form) {
            query::append_form(pairs, request.body.view(), &out->ill_formed_body_);
        } else {
            // The body is left unread, and the flag lets readers tell this from an empty body.
            out->foreign_body_ = true;
        }
    }
    if (protocol == Protocol::Json && !request.body.empty()) {
        // A parse failure leaves json_ unset, so json() returns null, just as for an empty body.
        try {
            out->json_ = json::parse(request.body.view());
        } catch (const std::exception&) {
            // Not JSON: no body parameters.
        }
    }
    out->pairs_ = query::QueryParams(std::move(pairs));
    return out;
}

std::shared_ptr<const RequestParameters> RequestParameters::past_bounds(
    const AwsRequest& request, Protocol protocol, std::optional<std::size_t> most_members,
    bool any_form, std::size_t multiple) {
    const bool form = protocol == Protocol::Query && (any_form || query::form_content(request));
    const auto body = request.body.view();
    // A body that decode_within would not read cannot exceed a bound, so it is not measured.
    if (body.empty() || !(form || protocol == Protocol::Json)) return nullptr;
    // A body of many tiny members would decode to many times its size.
    const bool crowded = most_members && (form ? query::form_pairs(body)
                                               : json::values_at_most(body)) > *most_members;
    const auto footprint = form ? query::form_footprint(body) : json::text_footprint(body);
    // Crowded takes precedence, so at most one of the two flags is set. The member limit itself is
    // allowed: with a limit of 100, a count of 100 passes and 101 is crowded.
    const bool dense = !crowded && !decoded_bound::within(footprint, body.size(), multiple);
    if (!crowded && !dense) return nullptr;
    auto out = std::make_shared<RequestParameters>();
    out->protocol_ = protocol;
    out->crowded_body_ = crowded;
    out->dense_body_ = dense;
    out->pairs_ = query::QueryParams(request.query);
    return out;
}

std::shared_ptr<const RequestParameters> RequestParameters::of_head(
    const AwsRequest& request, Protocol protocol, std::optional<std::string> action) {
    auto out = std::make_shared<RequestParameters>();
    out->protocol_ = protocol;
    Pairs pairs = request.query;
    // The action follows the query-string pairs; for other protocols it is ignored.
    if (protocol == Protocol::Query && action) pairs.emplace_back("Action", std::move(*action));
    out->pairs_ = query::QueryParams(std::move(pairs));
    return out;
}

std::uint64_t RequestParameters::decodings() { return decoded.load(std::memory_order_relaxed); }

Protocol request_protocol(const AwsRequest& request) {
    return service::known().protocol(request);
}

std::shared_ptr<const RequestParameters> parameters_of(const AwsRequest& request) {
    return parameters_of(request, request_protocol(request));
}

std::shared_ptr<const RequestParameters> parameters_of(const AwsRequest& request,
                                                       Protocol fallback) {
    // An attached set wins and `fallback` is then ignored. Otherwise the result is not stored on
    // the request, so each call decodes again, with the default bounds.
    if (request.parameters) return request.parameters;
    return RequestParameters::decode(request, fallback);
}

}  // namespace quoravin::models::request
