// The once-only decoding of the S3-family endpoints that judge a call in their descriptor's
// `classify`: what the decoder made of the call (the decoded call or its refusal), kept in the
// call's judgment for every reader after it (the IAM rows, the endpoint, the audit). Immutable
// once made; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/endpoint.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "models/service_descriptor.hpp"
#include "routes/protocol/judgment.hpp"

namespace quoravin::routes::s3family {

// What a decoder made of a call: the decoded call, or its refusal.
using protocol::judgment::Decoding;

// `Decode` of the call, an AwsError it throws kept as the refusal.
template <auto Decode>
auto decode_once(const AwsRequest& request) {
    return protocol::judgment::kept([&] { return Decode(request); });
}

// The decoding that the call's judgment (a `Judged` whose member `decoding` is `Decode`'s) keeps,
// or a new one for a call judged nowhere (or by another classifier).
template <class Judged, auto Decode>
auto decoding_of(const AwsRequest& request) {
    using Kept = decltype(Judged::decoding);
    if (auto judged = protocol::judgment::judged_decoding<Judged>(request)) return judged;
    return std::make_shared<const Kept>(decode_once<Decode>(request));
}

// The IAM rows of an endpoint that decodes each call once: the endpoint's own targets; without
// an endpoint, `Targets` of the decoded operation and input on "*". `DecodedOf` gives the
// call's decoding (whose `get` throws its refusal).
template <auto DecodedOf, auto Targets>
quoravin::models::service::ActionRules decoded_rows(
    quoravin::models::service::EndpointHandle endpoint) {
    return [endpoint = std::move(endpoint)](const AwsRequest& request, const std::string&)
               -> std::optional<std::vector<quoravin::models::endpoint::PermissionTarget>> {
        if (endpoint) return endpoint->permission_targets(request);
        const auto& decoded = DecodedOf(request)->get();
        return Targets(decoded.operation, "*", decoded.input);
    };
}

}  // namespace quoravin::routes::s3family
