/*
 * Uploads SSH keys and signing certificates for two users through a directory from StoredIam and
 * checks what is stored, what is refused and which error comes first. SSH keys are made from a
 * fill character, so a test chooses freely between the same key and a new one. Certificates are
 * generated with dates set relative to the fixed clock, which puts the expiry edge on an exact
 * second. The two kinds differ in their duplicate rule: a key may be shared between users, a
 * certificate may not.
 */
#include "services/iam/credentials/public_keys.hpp"

#include <gtest/gtest.h>

#include "models/base64.hpp"
#include "test_support/error_of.hpp"
#include "test_support/certificates.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/principals/component.hpp"

namespace quoravin::services::iam::credentials {
namespace {

namespace made = test_support::certificates;
using test_support::error_of;

// The clock of StoredIam, in whole seconds.
constexpr std::int64_t now = 1'773'500'966;

std::string ed25519_line(char fill) {
    // The explicit length is needed because the literal contains NUL bytes, at which a plain
    // conversion would stop. It covers a 4-byte length, the 11 letters of the name and the 4-byte
    // length of the key: 19 bytes, followed by 32 bytes of key.
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob += std::string(32, fill);
    return "ssh-ed25519 " + models::base64::encode(blob) + " test";
}

class PublicKeysTest : public ::testing::Test {
  protected:
    PublicKeysTest() {
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    }

    // Declared before the directory because open() is called on it while the members are being
    // initialised.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST_F(PublicKeysTest, SshKeysAreUniquePerUserAndLimitedToFive) {
    const auto first = iam->credentials().upload_ssh_key("alice", ed25519_line('a'));
    EXPECT_EQ(first.at("id").get<std::string>().substr(0, 4), "APKA");
    EXPECT_FALSE(first.contains("secret"));
    // The same key for another user is fine; twice for one user is not.
    EXPECT_NO_THROW(iam->credentials().upload_ssh_key("bob", ed25519_line('a')));
    EXPECT_EQ(error_of([&] { iam->credentials().upload_ssh_key("alice", ed25519_line('a')); }).code,
              "DuplicateSSHPublicKey");
    // Brings alice to exactly five keys; the refused duplicate was not counted. The sixth is a new
    // key, so only the limit can refuse it.
    for (const char fill : {'b', 'c', 'd', 'e'}) iam->credentials().upload_ssh_key("alice", ed25519_line(fill));
    const auto sixth = error_of([&] { iam->credentials().upload_ssh_key("alice", ed25519_line('f')); });
    EXPECT_EQ(sixth.code, "LimitExceeded");
    EXPECT_EQ(sixth.status, 409);
    // A malformed body for a missing user fails on the body.
    EXPECT_EQ(error_of([&] { iam->credentials().upload_ssh_key("nobody", "ssh-rsa AAAA"); }).code,
              "InvalidPublicKey");
    EXPECT_EQ(iam->credentials().credentials_for("alice", "ssh").size(), 5u);

    const auto id = first.at("id").get<std::string>();
    // The one-line form comes back with its trailing "test", so the key's comment survives parsing
    // and storing.
    EXPECT_EQ(iam->credentials().ssh_key_body("alice", id, "SSH").at("body"), ed25519_line('a'));
    EXPECT_TRUE(iam->credentials().ssh_key_body("alice", id, "PEM")
                    .at("body")
                    .get<std::string>()
                    .starts_with("-----BEGIN PUBLIC KEY-----"));
    // The key is looked up before the encoding is checked.
    EXPECT_EQ(error_of([&] { iam->credentials().ssh_key_body("bob", id, "DER"); }).code, "NoSuchEntity");
}

TEST_F(PublicKeysTest, SigningCertificatesExpireOnTheInjectedClock) {
    const struct {
        const char* name;
        std::int64_t not_after;
        bool accepted;
    } cases[] = {
        {"notAfter is the present second", now, true},
        {"notAfter a second ago", now - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made::Spec spec;
        // Both certificates start an hour in the future, so the accepted case also shows that the
        // start date plays no part.
        spec.not_before = now + 3600;  // not yet valid: not looked at
        spec.not_after = c.not_after;
        const auto certificate = made::make(spec);
        if (c.accepted) {
            // The added line feeds are ignored when the certificate is read but are still there in
            // the stored body.
            const auto stored_certificate =
                iam->credentials().upload_signing_certificate("alice", "\n" + certificate.pem + "\n");
            EXPECT_EQ(stored_certificate.at("body"), "\n" + certificate.pem + "\n");
            EXPECT_EQ(stored_certificate.at("id").get<std::string>().substr(0, 4), "ASCA");
        } else {
            const auto error =
                error_of([&] { iam->credentials().upload_signing_certificate("alice", certificate.pem); });
            EXPECT_EQ(error.code, "MalformedCertificate");
            EXPECT_EQ(error.message, "Invalid X.509 certificate");
        }
    }
    // Only the accepted certificate was stored; the expired one left nothing behind.
    EXPECT_EQ(iam->credentials().credentials_for("alice", "certificate").size(), 1u);
}

TEST_F(PublicKeysTest, SigningCertificateBodies) {
    made::Spec spec;
    spec.not_after = now + 86400;
    const auto certificate = made::make(spec);
    const struct {
        const char* name;
        std::string body;
    } refused[] = {
        {"two certificates", certificate.pem + certificate.pem},
        {"a public key", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=\n"
                         "-----END PUBLIC KEY-----\n"},
        {"text after", certificate.pem + "trailing"},
        {"over 16384 bytes", certificate.pem + std::string(16385, ' ')},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { iam->credentials().upload_signing_certificate("alice", c.body); }).code,
                  "MalformedCertificate");
    }
    iam->credentials().upload_signing_certificate("alice", certificate.pem);
    // Bob holds no certificate himself, so the test before the transaction finds nothing, and the
    // refusal comes from the transaction that adds the record.
    const auto again = error_of([&] { iam->credentials().upload_signing_certificate("bob", certificate.pem); });
    EXPECT_EQ(again.code, "DuplicateCertificate");
    EXPECT_EQ(again.status, 409);
    EXPECT_TRUE(iam->credentials().credentials_for("bob", "certificate").empty());
}

}  // namespace
}  // namespace quoravin::services::iam::credentials
