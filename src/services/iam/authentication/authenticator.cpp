/*
 * Finds the credential behind a call's key, checks the signature with its secret and returns the
 * identity it stands for. For a buffered request, authenticate() hashes the body,
 * authenticate_digest() resolves the key through signer() and verifies, and read_chunks() then
 * checks any chunk framing. A call verified before its body arrived goes through
 * authenticate_digest() first and confirm_body() afterwards. Browser uploads take their own path
 * in authenticate_post(), which reads form fields instead of headers.
 */
#include "services/iam/authentication/authenticator.hpp"

#include "models/iam/arns.hpp"
#include "services/iam/authentication/signature/parameters.hpp"
#include "services/iam/authentication/signature/verify.hpp"

namespace quoravin::services::iam::authentication {
namespace {

AwsError invalid_token_id(std::string message) {
    return AwsError("InvalidClientTokenId", std::move(message), 403);
}

// "ASIA" is the AWS prefix for temporary keys. Such a key is valid only with a stored session, so
// callers use this to refuse it before trying the root and user keys.
bool temporary_key(std::string_view access_key_id) {
    return access_key_id.size() >= 4 && access_key_id.starts_with("ASIA");
}

// Gives an empty name when there is no binding, it is not an object, or "user_name" is missing or
// not a string, so an ordinary session simply gets no user name.
std::string directory_user(const StoredSession& session) {
    if (!session.directory_binding || !session.directory_binding->is_object()) return {};
    auto it = session.directory_binding->find("user_name");
    if (it == session.directory_binding->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

}  // namespace

Authenticator::Authenticator(std::shared_ptr<const CredentialSource> source,
                             std::optional<RootCredentials> root, std::string account_id, Clock now)
    : source_(std::move(source)),
      root_(std::move(root)),
      account_id_(std::move(account_id)),
      now_(std::move(now)) {
    // Tests the members because the parameters have been moved from by now. Refusing an empty
    // source or clock here lets the other methods use both without checks.
    if (!source_) throw AwsError::internal("Authenticator needs a credential source");
    if (!now_) throw AwsError::internal("Authenticator needs a clock");
}

std::string Authenticator::root_arn() const { return models::iam::root_arn(account_id_); }

// False when no root credentials were given, so a true result also guarantees that `root_` can be
// dereferenced.
bool Authenticator::is_root(std::string_view access_key_id) const {
    return root_ && root_->access_key_id == access_key_id;
}

// Replaces a member without locking, so it has to be called before the object is shared between
// threads.
Authenticator& Authenticator::with_chunk_reading(std::shared_ptr<const ChunkReading> reading) {
    reading_ = std::move(reading);
    return *this;
}

std::optional<VerifiedIdentity> Authenticator::authenticate(const models::raw_call::RawCall& call,
                                                            std::string_view service,
                                                            UnknownKeys unknown) const {
    return read_chunks(
        call, authenticate_digest(call, service, unknown, signature::hash(call.body.view())));
}

std::optional<VerifiedIdentity> Authenticator::confirm_body(
    const models::raw_call::RawCall& call, std::optional<VerifiedIdentity> identity) const {
    auto declared = call.header("x-amz-content-sha256");
    // Only a known caller's signature covers the payload (an unknown key is not verified at all).
    if (identity && declared && *declared != signature::kUnsignedPayload &&
        !(declared->size() >= 10 && declared->starts_with("STREAMING-")) &&
        signature::hash(call.body.view()) != *declared) {
        throw AwsError("SignatureDoesNotMatch", "Request payload hash does not match", 403);
    }
    return read_chunks(call, std::move(identity));
}

std::optional<VerifiedIdentity> Authenticator::read_chunks(
    const models::raw_call::RawCall& call, std::optional<VerifiedIdentity> identity) const {
    auto declared = call.header("x-amz-content-sha256");
    if (!declared || declared->size() < 10 || !declared->starts_with("STREAMING-")) return identity;
    // An unknown key that was let through as unauthenticated stops here if the body is chunked,
    // since there is no secret to check the chunks with.
    if (!identity)
        throw AwsError("AccessDenied", "Streaming framing requires verified credentials", 403);
    if (!reading_) throw AwsError::internal("Authenticator has no chunk reading");
    auto chain = chunk_signature(call);
    std::optional<AwsError> cause;
    bool signed_trailers = *declared == signature::kStreamingPayloadTrailer;
    if (!reading_->read_all(call.body.view(), std::move(chain),
                            call.header("x-amz-trailer").value_or(""), signed_trailers, cause)) {
        // A specific cause from the decoder takes precedence; a failure without one is reported as
        // an incomplete body.
        if (cause) throw *cause;
        throw AwsError("IncompleteBody", "Invalid streaming body", 403);
    }
    return identity;
}

// The order decides the outcome: stored session, refusal of leftover temporary credentials, root,
// then user key. Only a key that matches none of these can give an empty result; an inactive key
// throws even when unknown keys may go on.
std::optional<Authenticator::Signer> Authenticator::signer(const models::raw_call::RawCall& call,
                                                            std::string_view service,
                                                            UnknownKeys unknown) const {
    auto key_id = signature::access_key(call);
    auto token = signature::security_token(call);

    if (auto session = source_->session(key_id)) {
        // The two kinds of session exclude each other. A directory session needs the Express
        // token, the service "s3express" and no "x-amz-security-token" header; a general session
        // must not present the Express token.
        bool express = signature::presents_express_token(call);
        bool directory = session->directory_binding.has_value();
        if (express && !directory)
            throw invalid_token_id("General credentials are not directory sessions");
        if (directory &&
            (!express || service != "s3express" || call.header("x-amz-security-token").has_value()))
            throw invalid_token_id("Directory credentials require the Express token and endpoint");
        session->verify_token(token, now_());
        return Signer{VerifiedIdentity{directory_user(*session), session->arn, key_id},
                      session->secret};
    }

    // No session was found, so a token has nothing to be checked against. A long-term key sent
    // with a token is therefore refused too, whatever `unknown` says.
    if (token || temporary_key(key_id)) throw invalid_token_id("Invalid session credentials");
    if (is_root(key_id)) return Signer{VerifiedIdentity{"", root_arn(), key_id}, root_->secret_access_key};
    auto user_key = source_->access_key(key_id);
    if (!user_key) {
        if (unknown == UnknownKeys::Refused)
            throw invalid_token_id("The security token included in the request is invalid");
        return std::nullopt;
    }
    if (user_key->status != "Active") throw invalid_token_id("The access key is inactive");
    auto arn = source_->user_arn(user_key->user_name);
    return Signer{VerifiedIdentity{user_key->user_name, std::move(arn), key_id}, user_key->secret};
}

std::optional<VerifiedIdentity> Authenticator::authenticate_digest(
    const models::raw_call::RawCall& call, std::string_view service, UnknownKeys unknown,
    std::string_view payload_hash) const {
    auto found = signer(call, service, unknown);
    if (!found) return std::nullopt;
    // A mismatch leaves by exception, so reaching the return means the signature matched.
    signature::verify_digest(call, found->secret, now_(), payload_hash);
    return std::move(found->identity);
}

bool Authenticator::recognizes(const models::raw_call::RawCall& call, std::string_view service,
                               UnknownKeys unknown) const {
    // Uses the same signer() as authenticate_digest(), so both refuse the same credentials; the
    // secret it found is dropped.
    return signer(call, service, unknown).has_value();
}

std::optional<signature::ChunkSignature> Authenticator::chunk_signature(
    const models::raw_call::RawCall& call) const {
    // In this mode the chunks carry no signatures, so there is no chain to build and no secret to
    // look up.
    if (call.header("x-amz-content-sha256") == signature::kStreamingUnsignedTrailer)
        return std::nullopt;
    auto key_id = signature::access_key(call);
    // Looks the secret up again without repeating the token and status checks, so the call must
    // have been authenticated before.
    if (auto session = source_->session(key_id))
        return signature::chunk_signature(call, session->secret);
    if (is_root(key_id)) return signature::chunk_signature(call, root_->secret_access_key);
    auto user_key = source_->access_key(key_id);
    if (!user_key) throw invalid_token_id("Unknown key");
    return signature::chunk_signature(call, user_key->secret);
}

VerifiedIdentity Authenticator::authenticate_post(const signature::FormFields& fields) const {
    auto credential = fields.find("x-amz-credential");
    if (credential == fields.end())
        throw AwsError("IncompleteSignature", "Missing POST credentials", 403);
    // Keeps the part before the first slash: "AKIA1/20260314/us-east-1" gives "AKIA1". Without a
    // slash the whole value is taken as the key.
    auto key_id = credential->second.substr(0, credential->second.find('/'));
    std::optional<std::string> token;
    if (auto it = fields.find("x-amz-security-token"); it != fields.end()) token = it->second;

    VerifiedIdentity identity;
    std::string secret;
    if (auto session = source_->session(key_id)) {
        if (session->directory_binding)
            throw invalid_token_id("Directory sessions do not support browser POST");
        session->verify_token(token, now_());
        identity = VerifiedIdentity{"", session->arn, key_id};
        secret = session->secret;
    } else if (token || temporary_key(key_id)) {
        throw invalid_token_id("Invalid session credentials");
    } else if (is_root(key_id)) {
        identity = VerifiedIdentity{"", root_arn(), key_id};
        secret = root_->secret_access_key;
    } else {
        auto user_key = source_->access_key(key_id);
        if (!user_key) throw invalid_token_id("Unknown key");
        if (user_key->status != "Active") throw invalid_token_id("Inactive key");
        identity =
            VerifiedIdentity{user_key->user_name, source_->user_arn(user_key->user_name), key_id};
        secret = user_key->secret;
    }
    // Runs last, once the branches above have settled on one secret; the identity is returned only
    // if this does not throw.
    signature::post(fields, secret, now_());
    return identity;
}

}  // namespace quoravin::services::iam::authentication
