// ChunkSignature: the signature chain of one aws-chunked body, seeded with the request's own
// signature and advanced by every verified chunk. Made by the caller authority that verified the
// request and owned by the body reader that uses it; not safe to share between threads. Holds
// the signing key, so it never prints itself.
#pragma once

#include <string>
#include <string_view>

#include "models/digest.hpp"
#include "models/error.hpp"

namespace quoravin::models::chunk_signature {

// The refusal of every malformed, missing or repeated signature item.
AwsError malformed();

class ChunkSignature {
  public:
    // The chain signed with `key` (the signing key of the request's credential scope), for the
    // request's x-amz-date `timestamp` and credential `scope`, seeded with its signature.
    ChunkSignature(digest::Digest key, std::string timestamp, std::string scope,
                   std::string seed)
        : key_(key),
          timestamp_(std::move(timestamp)),
          scope_(std::move(scope)),
          previous_(std::move(seed)) {}

    // Checks one chunk given the hex SHA-256 of its data and its "chunk-signature=" text; on
    // success the chain moves on to that signature. A wrong signature leaves the chain as it was.
    void chunk(std::string_view chunk_hash, std::string_view signature);
    // Checks the trailing headers (canonical text: sorted "name:value\n" lines) against the
    // chain as the final chunk left it. The chain does not move.
    void trailer(std::string_view trailer_text, std::string_view signature) const;

    // The signing side of the same chain, for clients and tests that build signed bodies: the
    // signature of the next chunk (the chain moves on to it), and of the trailing headers.
    std::string sign_chunk(std::string_view chunk_hash);
    std::string sign_trailer(std::string_view trailer_text) const;

    const std::string& timestamp() const { return timestamp_; }
    const std::string& scope() const { return scope_; }
    const std::string& previous() const { return previous_; }

  private:
    void verify(std::string_view algorithm, std::string_view piece, std::string_view signature,
                const char* mismatch) const;
    digest::Digest signature_of(std::string_view algorithm, std::string_view piece) const;

    digest::Digest key_;
    std::string timestamp_;
    std::string scope_;
    std::string previous_;
};

}  // namespace quoravin::models::chunk_signature
