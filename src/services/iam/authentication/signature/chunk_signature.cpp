#include "services/iam/authentication/signature/chunk_signature.hpp"

#include "services/iam/authentication/signature/parameters.hpp"

namespace quoravin::services::iam::authentication::signature {

ChunkSignature ChunkSignature::create(const RawCall& call, std::string_view secret) {
    auto scope = credential(call);
    auto key = signing_key(secret, scope.date, scope.region, scope.service);
    auto timestamp = call.header("x-amz-date");
    if (!timestamp) throw malformed();
    auto seed = parameter(call, "Signature", "X-Amz-Signature");
    return ChunkSignature(key, std::string(*timestamp), scope.scope(), std::move(seed));
}

void ChunkSignature::chunk(std::string_view chunk_hash, std::string_view signature) {
    auto presented = decode_hex(signature);
    std::string to_sign = "AWS4-HMAC-SHA256-PAYLOAD\n";
    to_sign += timestamp_;
    to_sign += '\n';
    to_sign += scope_;
    to_sign += '\n';
    to_sign += previous_;
    to_sign += '\n';
    to_sign += empty_hash();
    to_sign += '\n';
    to_sign += chunk_hash;
    if (!same_digest(hmac(key_, to_sign), presented))
        throw AwsError("SignatureDoesNotMatch", "Streaming chunk signature does not match", 403);
    previous_ = signature;
}

void ChunkSignature::trailer(std::string_view trailer_text, std::string_view signature) const {
    auto trailer_hash = hash(trailer_text);
    auto presented = decode_hex(signature);
    std::string to_sign = "AWS4-HMAC-SHA256-TRAILER\n";
    to_sign += timestamp_;
    to_sign += '\n';
    to_sign += scope_;
    to_sign += '\n';
    to_sign += previous_;
    to_sign += '\n';
    to_sign += trailer_hash;
    if (!same_digest(hmac(key_, to_sign), presented))
        throw AwsError("SignatureDoesNotMatch", "Streaming trailer signature does not match", 403);
}

}  // namespace quoravin::services::iam::authentication::signature
