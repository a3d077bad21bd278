// The signature chain of an aws-chunked body (models/chunk_signature.hpp) made from the request
// that seeds it. A free function without shared state; safe from any thread.
#pragma once

#include <string_view>

#include "models/chunk_signature.hpp"
#include "models/raw_call.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::authentication::signature {

// The byte algorithms of Signature Version 4, shared with the console's signer.
using namespace models::sigv4;

using models::chunk_signature::ChunkSignature;
using models::raw_call::RawCall;

// The chain of `call`, signed with `secret`: the key of the credential's scope, the request's
// x-amz-date and the request's signature as the seed. Missing items: `malformed()`.
ChunkSignature chunk_signature(const RawCall& call, std::string_view secret);

}  // namespace quoravin::services::iam::authentication::signature
