/*
 * Checks and produces the signatures of a streamed body's pieces, each an HMAC whose text includes
 * the signature before it. The checking side and the signing side share signature_of, so both
 * build the same text. It reads previous_, which only chunk and sign_chunk replace, so chunks must
 * be handled in body order and the trailer after the last of them.
 */
#include "models/chunk_signature.hpp"

namespace quoravin::models::chunk_signature {

using digest::Digest;

AwsError malformed() {
    return AwsError("IncompleteSignature", "Malformed AWS Signature Version 4 request", 403);
}

void ChunkSignature::chunk(std::string_view chunk_hash, std::string_view signature) {
    // The piece is two lines, so signature_of, which puts four lines before it, signs six lines
    // for a chunk and five for a trailer.
    verify("AWS4-HMAC-SHA256-PAYLOAD", digest::empty_hash() + "\n" + std::string(chunk_hash),
           signature, "Streaming chunk signature does not match");
    previous_ = signature;
}

void ChunkSignature::trailer(std::string_view trailer_text, std::string_view signature) const {
    verify("AWS4-HMAC-SHA256-TRAILER", digest::sha256_hex(trailer_text), signature,
           "Streaming trailer signature does not match");
}

std::string ChunkSignature::sign_chunk(std::string_view chunk_hash) {
    previous_ = digest::hex(signature_of("AWS4-HMAC-SHA256-PAYLOAD",
                                         digest::empty_hash() + "\n" + std::string(chunk_hash)));
    return previous_;
}

std::string ChunkSignature::sign_trailer(std::string_view trailer_text) const {
    return digest::hex(
        signature_of("AWS4-HMAC-SHA256-TRAILER", digest::sha256_hex(trailer_text)));
}

// The HMAC of the string to sign of one chunk or the trailer: the algorithm, the request's time
// and scope, the previous signature, then what the piece adds.
Digest ChunkSignature::signature_of(std::string_view algorithm, std::string_view piece) const {
    std::string to_sign(algorithm);
    for (std::string_view part : {std::string_view(timestamp_), std::string_view(scope_),
                                  std::string_view(previous_), piece}) {
        to_sign += '\n';
        to_sign += part;
    }
    return digest::hmac(key_, to_sign);
}

void ChunkSignature::verify(std::string_view algorithm, std::string_view piece,
                            std::string_view signature, const char* mismatch) const {
    const auto presented = digest::parse_hex(signature);
    // Text that does not parse as hex is refused before an HMAC is computed; a parsed but
    // different digest gets the caller's message.
    if (!presented) throw malformed();
    if (!digest::same_digest(signature_of(algorithm, piece), *presented))
        throw AwsError("SignatureDoesNotMatch", mismatch, 403);
}

}  // namespace quoravin::models::chunk_signature
