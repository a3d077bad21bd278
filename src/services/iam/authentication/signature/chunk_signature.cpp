/*
 * Starts the signature chain of a chunked body from the request's credential, date and signature,
 * using the same key derivation as the check of the request itself.
 */
#include "services/iam/authentication/signature/chunk_signature.hpp"

#include "services/iam/authentication/signature/parameters.hpp"
#include "models/sigv4/primitives.hpp"

namespace quoravin::services::iam::authentication::signature {

// The byte algorithms of Signature Version 4, shared with the console's signer.
using namespace models::sigv4;

ChunkSignature chunk_signature(const RawCall& call, std::string_view secret) {
    auto scope = credential(call);
    auto key = signing_key(secret, scope.date, scope.region, scope.service);
    // Only the header is consulted, so a request that carries its date just in the query is
    // refused here.
    auto timestamp = call.header("x-amz-date");
    if (!timestamp) throw malformed();
    auto seed = parameter(call, "Signature", "X-Amz-Signature");
    return ChunkSignature(key, std::string(*timestamp), scope.scope(), std::move(seed));
}

}  // namespace quoravin::services::iam::authentication::signature
