// Reading the SigV4 items of a request: one parameter from the authorization header or the
// presigned query, the credential, the access key and the presented session token.
// Free functions over a request they only read; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/request.hpp"
#include "models/raw_call.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::authentication::signature {

// The byte algorithms of Signature Version 4, shared with the console's signer.
using namespace models::sigv4;

using models::raw_call::RawCall;

// The value of the query pair named exactly `name`; nothing when absent, `malformed()` when
// the name is repeated.
std::optional<std::string> query(const models::request::Pairs& pairs, std::string_view name);

// One SigV4 parameter: from the authorization header when the request has one (named
// `header_name` there), otherwise the query parameter `query_name`. Missing, repeated or a
// malformed authorization header: `malformed()`.
std::string parameter(const RawCall& call, std::string_view header_name,
                      std::string_view query_name);

// The credential split at every "/", without checking its shape.
std::vector<std::string> credential_parts(const RawCall& call);

// A credential of exactly five parts, the first four non-empty and the fifth "aws4_request".
struct Credential {
    std::string access_key_id;
    std::string date;
    std::string region;
    std::string service;

    // date/region/service/aws4_request
    std::string scope() const;
};
Credential credential(const RawCall& call);

// The access key identifier of the request's credential.
std::string access_key(const RawCall& call);

// The session token presented with the request, from exactly one of the headers
// x-amz-security-token and x-amz-s3session-token and the query parameters X-Amz-Security-Token
// and X-Amz-S3session-Token; more than one of them is `malformed()`.
std::optional<std::string> security_token(const RawCall& call);

// Whether the request presents an S3 Express session token (header or query).
bool presents_express_token(const RawCall& call);

}  // namespace quoravin::services::iam::authentication::signature
