#include "services/iam/server_certificates/material.hpp"

#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/certificates.hpp"

namespace quoravin::services::iam::server_certificates {
namespace {

namespace made = test_support::certificates;
using made::CaFlag;
using made::Spec;
using test_support::error_of;

constexpr std::int64_t now = 1'773'500'966;  // 2026-03-14T15:09:26Z
constexpr std::int64_t day = 86400;
const std::string malformed = "MalformedCertificate";

Spec valid(std::string subject) {
    Spec spec;
    spec.subject = std::move(subject);
    spec.not_before = now - day;
    spec.not_after = now + 30 * day;
    return spec;
}

// A root, an intermediate it signs and a leaf the intermediate signs.
struct Chain {
    made::Made root;
    made::Made intermediate;
    made::Made leaf;
};

Chain chain(CaFlag intermediate_ca = CaFlag::True, std::string leaf_issuer = "intermediate") {
    Chain out;
    auto root = valid("root");
    root.ca = CaFlag::True;
    out.root = made::make(root);
    auto intermediate = valid("intermediate");
    intermediate.issuer = "root";
    intermediate.issuer_key = out.root.key.get();
    intermediate.ca = intermediate_ca;
    out.intermediate = made::make(intermediate);
    auto leaf = valid("leaf");
    leaf.issuer = std::move(leaf_issuer);
    leaf.issuer_key = out.intermediate.key.get();
    out.leaf = made::make(leaf);
    return out;
}

TEST(ServerCertificateMaterial, ChainLinks) {
    const auto good = chain();
    const auto not_ca = chain(CaFlag::False);
    const auto no_constraints = chain(CaFlag::Absent);
    const auto duplicated = chain(CaFlag::Duplicated);
    const auto wrong_issuer = chain(CaFlag::True, "someone else");
    auto bad_root_spec = valid("root");
    bad_root_spec.ca = CaFlag::True;
    bad_root_spec.corrupt_signature = true;
    const auto bad_root = made::make(bad_root_spec);
    auto signed_by_bad_root = valid("leaf");
    signed_by_bad_root.issuer = "root";
    signed_by_bad_root.issuer_key = bad_root.key.get();
    const auto leaf_of_bad_root = made::make(signed_by_bad_root);

    const struct {
        const char* name;
        const made::Made* leaf;
        std::optional<std::string> chain;
        bool accepted;
    } cases[] = {
        {"good intermediate and root", &good.leaf, good.intermediate.pem + good.root.pem, true},
        {"last certificate not self-issued", &good.leaf, good.intermediate.pem, true},
        {"chain out of order", &good.leaf, good.root.pem + good.intermediate.pem, false},
        {"wrong issuer", &wrong_issuer.leaf, wrong_issuer.intermediate.pem, false},
        {"CA flag false", &not_ca.leaf, not_ca.intermediate.pem, false},
        {"no basicConstraints", &no_constraints.leaf, no_constraints.intermediate.pem, false},
        {"duplicated basicConstraints", &duplicated.leaf, duplicated.intermediate.pem, false},
        {"bad self-signature of the root", &leaf_of_bad_root, bad_root.pem, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(validate_material(c.leaf->pem, c.leaf->key_pem, c.chain, now));
        } else {
            EXPECT_EQ(
                error_of([&] { validate_material(c.leaf->pem, c.leaf->key_pem, c.chain, now); })
                    .code,
                malformed);
        }
    }
}

TEST(ServerCertificateMaterial, ValidityEdgesAtThePresentSecond) {
    const struct {
        const char* name;
        std::int64_t not_before;
        std::int64_t not_after;
        bool accepted;
    } cases[] = {
        {"notBefore is now", now, now + day, true},
        {"notAfter is the next second", now - day, now + 1, true},
        {"notAfter is now", now - day, now, false},
        {"notBefore is the next second", now + 1, now + day, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spec = valid("self");
        spec.not_before = c.not_before;
        spec.not_after = c.not_after;
        const auto certificate = made::make(spec);
        if (c.accepted) {
            EXPECT_NO_THROW(validate_material(certificate.pem, certificate.key_pem, {}, now));
        } else {
            EXPECT_EQ(error_of([&] {
                          validate_material(certificate.pem, certificate.key_pem, {}, now);
                      }).code,
                      malformed);
        }
    }
}

TEST(ServerCertificateMaterial, ExpirationIsNotAfterToTheSecond) {
    auto spec = valid("self");
    spec.not_after = 1'800'000'000;  // 2027-01-15T08:00:00Z
    const auto certificate = made::make(spec);
    EXPECT_EQ(validate_material(certificate.pem, certificate.key_pem, {}, now),
              "2027-01-15T08:00:00+00:00");
    EXPECT_EQ(expiration_text(253402300799), "9999-12-31T23:59:59+00:00");
    EXPECT_EQ(expiration_text(0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(expiration_text(253402300800), std::nullopt);
}

TEST(ServerCertificateMaterial, KeyMustBelongToTheCertificate) {
    const auto certificate = made::make(valid("self"));
    const auto other = made::make(valid("other"));
    const auto error =
        error_of([&] { validate_material(certificate.pem, other.key_pem, {}, now); });
    EXPECT_EQ(error.code, "KeyPairMismatch");
    EXPECT_EQ(error.message,
              "Certificate and private key do not match or the private key is invalid");
    // A body section that is no certificate fails the pairing, which reads it first.
    const std::string not_certificate = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(error_of([&] { validate_material(not_certificate, certificate.key_pem, {}, now); })
                  .code,
              "KeyPairMismatch");
    // The same bytes in the chain are malformed material.
    EXPECT_EQ(error_of([&] {
                  validate_material(certificate.pem, certificate.key_pem, not_certificate, now);
              }).code,
              malformed);
}

TEST(ParsePem, FramingAndLabels) {
    const auto certificate = made::make(valid("self"));
    const auto& pem = certificate.pem;  // ends in a line feed
    std::string one_line = pem;
    for (auto& c : one_line) {
        if (c == '\n') c = ' ';
    }
    const auto encrypted = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"
                           "-----END ENCRYPTED PRIVATE KEY-----\n";
    const struct {
        const char* name;
        std::string text;
        Wanted wanted;
        std::size_t sections;  // 0: refused
    } cases[] = {
        {"one certificate", pem, Wanted::Certificates, 1},
        {"white space around and between", "\n  " + pem + "\n\n" + pem + "  \n",
         Wanted::Certificates, 2},
        {"text before", "hello\n" + pem, Wanted::Certificates, 0},
        {"text between", pem + "hello\n" + pem, Wanted::Certificates, 0},
        {"text after", pem + "hello\n", Wanted::Certificates, 0},
        {"a section on one line", one_line, Wanted::Certificates, 0},
        {"a key where certificates are wanted", certificate.key_pem, Wanted::Certificates, 0},
        {"a certificate where keys are wanted", pem, Wanted::PrivateKeys, 0},
        {"PKCS#8 key", certificate.key_pem, Wanted::PrivateKeys, 1},
        {"encrypted key", encrypted, Wanted::PrivateKeys, 0},
        {"no end line", pem.substr(0, pem.find("-----END")), Wanted::Certificates, 0},
        {"empty", "  \n", Wanted::Certificates, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sections > 0) {
            std::size_t found = 0;
            EXPECT_NO_THROW(found = parse_pem(c.text, c.wanted).size());
            EXPECT_EQ(found, c.sections);
        } else {
            EXPECT_EQ(error_of([&] { parse_pem(c.text, c.wanted); }).code, malformed);
        }
    }
    // Two certificates in the body are refused by the material check.
    EXPECT_EQ(error_of([&] { validate_material(pem + pem, certificate.key_pem, {}, now); }).code,
              malformed);
}

}  // namespace
}  // namespace quoravin::services::iam::server_certificates
