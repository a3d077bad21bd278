// SSH public keys and signing certificates: parsed, normalised and fingerprinted before the
// adding transaction takes the catalog's lock; the duplicate pre-test reads the user's
// credentials, and the transaction tests again with the limit.
#include "services/iam/credentials/public_keys.hpp"

#include <chrono>

#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/pem.hpp"
#include "models/utf8.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/credentials/credentials.hpp"
#include "services/iam/credentials/secret_source.hpp"
#include "services/iam/credentials/ssh_keys.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/x509_handles.hpp"

namespace quoravin::services::iam {

namespace credentials::public_keys {

namespace {

// One error for every reason a certificate is refused, so the caller is not told which check
// failed.
AwsError malformed_certificate() {
    return AwsError("MalformedCertificate", "Invalid X.509 certificate", 400);
}

// A fixed set, unlike std::isspace, which depends on the locale and also counts the vertical tab.
bool pem_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string sha256_base64(std::string_view bytes) {
    return models::base64::encode(models::digest::of(models::digest::Algorithm::sha256, bytes));
}

}  // namespace

// The blob is written anew from the parsed key instead of being kept from the upload, and the
// stored binary and the fingerprint both come from it. Duplicates are thus recognised by the key,
// not by the text that was sent.
SshKeyForms read_ssh_key(std::string_view body) {
    const x509::ClearErrors clear;
    const auto key = ssh_keys::parse_body(body);
    if (key.algorithm == ssh_keys::Algorithm::Other) {
        throw AwsError("InvalidPublicKey", "Only RSA and ED25519 SSH public keys are supported",
                       400);
    }
    // Counts bits, not bytes: a modulus of 2047 bits also fills 256 bytes, but is refused. Exactly
    // 2048 is accepted.
    if (key.algorithm == ssh_keys::Algorithm::Rsa && ssh_keys::significant_bits(key.modulus) < 2048) {
        throw AwsError("InvalidPublicKey", "RSA public keys require at least 2048 bits", 400);
    }
    const auto blob = ssh_keys::write_wire(key);
    return {ssh_keys::one_line(key, blob), models::base64::encode(blob),
            ssh_keys::md5_fingerprint(blob)};
}

std::string ssh_key_in(std::string_view encoding, std::string_view one_line,
                       std::string_view binary) {
    const x509::ClearErrors clear;
    // Returned before the blob is looked at, so a stored blob that cannot be read shows up only
    // when PEM is asked for. The names are compared exactly; "pem" is refused.
    if (encoding == "SSH") return std::string(one_line);
    if (encoding != "PEM") {
        throw AwsError("UnrecognizedPublicKeyEncoding", "Encoding must be SSH or PEM", 400);
    }
    const auto blob = models::base64::decode(binary);
    if (!blob) throw AwsError::internal("Invalid stored public key");
    ssh_keys::SshKey key;
    // The same reader failure that would be the caller's mistake in an upload is here a fault in
    // stored data, so it is turned into an internal error. Writing the PEM stays outside the try
    // and keeps its own errors.
    try {
        key = ssh_keys::read_wire(*blob);
    } catch (const AwsError&) {
        throw AwsError::internal("Invalid stored public key");
    }
    return ssh_keys::pem_key(key);
}

// The size is checked before any parsing. White space around the section is allowed, but anything
// else after it, such as a second certificate, is refused.
std::string signing_certificate_fingerprint(std::string_view body, std::int64_t now_seconds) {
    const x509::ClearErrors clear;
    if (body.size() > ssh_keys::max_body) throw malformed_certificate();
    const auto first = models::pem::first_section(models::utf8::trim_white_space(body));
    if (!first || first->section.label != "CERTIFICATE") throw malformed_certificate();
    for (const char c : first->rest) {
        if (!pem_space(c)) throw malformed_certificate();
    }
    const auto certificate = x509::decode_certificate(first->section.der);
    if (!certificate) throw malformed_certificate();
    const auto not_after = x509::seconds(X509_get0_notAfter(certificate.get()));
    // The last second still counts: with notAfter equal to now_seconds the certificate is
    // accepted, one second earlier it is refused. A time that cannot be converted is refused too,
    // and notBefore is not looked at.
    if (!not_after || *not_after < now_seconds) throw malformed_certificate();
    // Taken over the DER, so the same certificate with other line breaks or surrounding white
    // space has the same fingerprint.
    return sha256_base64(first->section.der);
}

}  // namespace credentials::public_keys

namespace directory {

namespace {

// Rounds down, so a clock at 1773500966.9 gives 1773500966 and a certificate ending in that second
// is good until the second is over.
std::int64_t whole_seconds(clock::WallTime time) {
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
}

// A pre-test outside the adding transaction, which tests again.
void refuse_known(const std::vector<nlohmann::json>& held, std::string_view fingerprint,
                  const AwsError& duplicate) {
    for (const auto& record : held) {
        // A record without a fingerprint string cannot match and is passed over.
        const auto found = record.find("fingerprint");
        if (found != record.end() && found->is_string() && *found == fingerprint) throw duplicate;
    }
}

}  // namespace

// The body is read before the user is looked up, so a malformed key for a missing user is reported
// as a bad key. Two uploads at once can both get past refuse_known; add_credential then decides.
nlohmann::json Credentials::upload_ssh_key(std::string_view user_name, std::string_view body) {
    const auto forms = credentials::public_keys::read_ssh_key(body);
    refuse_known(credentials_for(user_name, "ssh"), forms.fingerprint,
                 AwsError("DuplicateSSHPublicKey", "SSH public key is already uploaded", 400));
    const auto id = credential_id(*state_.secrets(), "APKA");
    auto record = credential_base(user_name, "ssh", id);
    record.body = forms.body;
    record.binary = forms.binary;
    record.fingerprint = forms.fingerprint;
    return add_credential(record, credentials::public_keys::ssh_key_limit);
}

nlohmann::json Credentials::ssh_key_body(std::string_view user_name, std::string_view id,
                                 std::string_view encoding) const {
    principals::validate("user", user_name);
    auto view = state_.catalog().read([&](const catalog::IamState& state) {
        // The result is dropped; the call is there for its failure when the user does not exist.
        catalog::user(state, user_name);
        return credentials::public_view(
            credentials::credential(state.credentials, user_name, "ssh", id));
    });
    const auto one_line = view.value("body", std::string());
    const auto binary = view.value("binary", std::string());
    // Converted after the read has ended, from the copied view. An unknown encoding is therefore
    // reported only once the key has been found.
    view["body"] = credentials::public_keys::ssh_key_in(encoding, one_line, binary);
    return view;
}

nlohmann::json Credentials::upload_signing_certificate(std::string_view user_name, std::string_view body) {
    const auto fingerprint = credentials::public_keys::signing_certificate_fingerprint(
        body, whole_seconds(state_.clock()->now()));
    // Looks only at this user's certificates. One already held by another user gets past here and
    // is refused by add_credential with the same code.
    refuse_known(credentials_for(user_name, "certificate"), fingerprint,
                 AwsError("DuplicateCertificate", "Certificate is already uploaded", 409));
    const auto id = credential_id(*state_.secrets(), "ASCA");
    auto record = credential_base(user_name, "certificate", id);
    // Kept exactly as uploaded, with the surrounding white space that the fingerprint ignores.
    record.body = std::string(body);
    record.fingerprint = fingerprint;
    return add_credential(record, credentials::public_keys::certificate_limit);
}

}  // namespace directory

}  // namespace quoravin::services::iam
