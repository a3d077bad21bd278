// Authenticator: decides which credentials signed a request (stored session, account root or a
// user's key) and yields the verified identity. Built once at start and shared; safe to use
// from many request threads at once (it keeps no state between calls).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/raw_call.hpp"
#include "services/iam/authentication/chunk_reading.hpp"
#include "services/iam/authentication/credential_source.hpp"
#include "services/iam/identity.hpp"
#include "services/iam/authentication/signature/chunk_signature.hpp"
#include "services/iam/authentication/signature/post.hpp"

namespace quoravin::services::iam::authentication {

// What becomes of a request signed with a key nobody owns: under enforcement "all" (or
// "iam-only" for the service "iam") it is refused, otherwise served as unauthenticated.
enum class UnknownKeys { Unauthenticated, Refused };

class Authenticator {
  public:
    using Clock = std::function<signature::Instant()>;

    Authenticator(std::shared_ptr<const CredentialSource> source,
                  std::optional<RootCredentials> root, std::string account_id, Clock now);

    // Start-up builder: the decoder of buffered aws-chunked bodies.
    Authenticator& with_chunk_reading(std::shared_ptr<const ChunkReading> reading);

    // The entry for a request whose whole body is buffered: verifies the signature against the
    // body's SHA-256 and, for an aws-chunked body, every chunk signature and the trailer.
    std::optional<VerifiedIdentity> authenticate(const models::raw_call::RawCall& call,
                                                 std::string_view service,
                                                 UnknownKeys unknown) const;
    // Resolves the credential and verifies the signature against `payload_hash`. Nothing means
    // an unknown key served unauthenticated; a refusal throws AwsError (403).
    std::optional<VerifiedIdentity> authenticate_digest(const models::raw_call::RawCall& call,
                                                        std::string_view service,
                                                        UnknownKeys unknown,
                                                        std::string_view payload_hash) const;
    // The credential checks of authenticate_digest() without the signature, for a call whose
    // signature can only be verified once its body is read: true when the key is a live
    // session, the root's or an active user key; false for a key nobody owns that `unknown`
    // lets go on. Throws what authenticate_digest() throws before it checks the signature.
    bool recognizes(const models::raw_call::RawCall& call, std::string_view service,
                    UnknownKeys unknown) const;
    // The end of authenticate() for a call that authenticate_digest() verified before its body
    // was read, against the payload hash its "x-amz-content-sha256" header declares (`identity`
    // is what that gave): the body read since must have that hash, and an aws-chunked body its
    // chain of chunk signatures. Gives `identity` back; throws what authenticate() throws for the
    // same call ("SignatureDoesNotMatch" "Request payload hash does not match" for another body).
    std::optional<VerifiedIdentity> confirm_body(const models::raw_call::RawCall& call,
                                                 std::optional<VerifiedIdentity> identity) const;
    // The chunk chain of an authenticated streaming request; nothing for unsigned chunks.
    std::optional<signature::ChunkSignature> chunk_signature(
        const models::raw_call::RawCall& call) const;
    // The identity of a browser POST upload; an unknown key is always refused.
    VerifiedIdentity authenticate_post(const signature::FormFields& fields) const;

  private:
    // The caller that the call's key names and the secret that signs for it, after every check
    // but the signature; nothing for a key nobody owns that `unknown` lets go on.
    struct Signer {
        VerifiedIdentity identity;
        std::string secret;
    };
    std::optional<Signer> signer(const models::raw_call::RawCall& call, std::string_view service,
                                 UnknownKeys unknown) const;
    // The chunk signatures and trailer of a buffered aws-chunked body, for a caller verified
    // against its declared streaming payload; other bodies pass as they are.
    std::optional<VerifiedIdentity> read_chunks(const models::raw_call::RawCall& call,
                                                std::optional<VerifiedIdentity> identity) const;
    std::string root_arn() const;
    bool is_root(std::string_view access_key_id) const;

    std::shared_ptr<const CredentialSource> source_;
    std::shared_ptr<const ChunkReading> reading_;
    std::optional<RootCredentials> root_;
    std::string account_id_;
    Clock now_;
};

}  // namespace quoravin::services::iam::authentication
