/*
 * Checks that certificate records survive being written to JSON and read back, and which malformed
 * documents are refused. One filled certificate is the base of the larger tests: they write it,
 * erase or replace a single member and read the result, so a failure points to that member. The
 * small records are checked at the end with values of their own.
 */
#include "models/acm/document.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "models/json/fields.hpp"

namespace quoravin::models::acm {
namespace {

using nlohmann::json;

// `imported` is left unset on purpose: the round-trip test expects it to be null without resetting
// it, so giving it a value here would break that check.
Certificate issued_certificate() {
    Certificate out;
    out.arn = "arn:aws:acm:us-east-1:123456789012:certificate/0b6e2c0a-4d1e-4c3a-9d3e-2f8a1b7c6d5e";
    out.region = "us-east-1";
    out.domain = "www.example.test";
    out.domains = {"www.example.test", "*.example.test"};
    out.kind = amazon_issued;
    out.algorithm = "RSA_2048";
    out.created = 1'700'000'000;
    out.issued = 1'700'000'060;
    out.records = {{"www.example.test", "_a.www.example.test.", "_b.acm-validations.aws."},
                   {"*.example.test", "_c.example.test.", "_d.acm-validations.aws."}};
    CertificateMaterial material;
    material.certificate_pem = "leaf";
    material.private_key_pem = "key";
    material.chain_pem = "chain";
    material.not_before = date_time::Instant(std::chrono::seconds(1'699'999'760));
    material.not_after = date_time::Instant(std::chrono::seconds(1'717'107'260));
    material.serial = "0A1B";
    material.algorithm = "RSA_2048";
    material.domains = out.domains;
    material.subject = "CN=www.example.test";
    material.issuer = "CN=Quoravin Workspace CA";
    material.signature_algorithm = "sha256WithRSAEncryption";
    material.key_usages = {"DIGITAL_SIGNATURE", "KEY_ENCIPHERMENT"};
    material.extended_key_usages = {"TLS_WEB_SERVER_AUTHENTICATION"};
    out.material = material;
    // "b" is given before "a" so that the search in the dumped text proves the written order, not
    // the order of this list.
    out.tags = {{"b", "2"}, {"a", "1"}};
    out.exportable = true;
    out.references = {"arn:aws:elasticloadbalancing:us-east-1:123456789012:listener/app/x/1/2"};
    out.renewal_status = "SUCCESS";
    out.renewal_updated = 1'700'000'060;
    out.revision = 1;
    return out;
}

// Counts a RecordError alone as a refusal. Another exception type passes through and fails the
// running test, so a reader that throws the wrong error is not mistaken for a correct one.
bool refused(const json& value) {
    try {
        certificate_from_json(value);
        return false;
    } catch (const models::json::RecordError&) {
        return true;
    }
}

TEST(AcmDocument, CertificateRoundTripsWithEveryMemberWritten) {
    auto certificate = issued_certificate();
    auto value = to_json(certificate);
    // Compared before the indexing below, because operator[] on a non-const json inserts a null
    // for a missing member and so can change `value`.
    EXPECT_EQ(certificate_from_json(value), certificate);
    EXPECT_EQ(value["material"]["not_before"], 1'699'999'760);
    EXPECT_NE(value.dump().find("\"a\":\"1\",\"b\":\"2\""), std::string::npos);

    Certificate pending = certificate;
    pending.material.reset();
    pending.issued.reset();
    pending.renewal_status.reset();
    pending.renewal_updated.reset();
    auto pending_value = to_json(pending);
    // at() throws for a missing key, so a member that was left out fails here instead of passing
    // for null.
    for (const char* name : {"material", "issued", "imported", "renewal_status", "renewal_updated"})
        EXPECT_TRUE(pending_value.at(name).is_null()) << name;
    EXPECT_EQ(certificate_from_json(pending_value), pending);
}

TEST(AcmDocument, ReadingRules) {
    auto base = to_json(issued_certificate());
    // Both helpers change a copy of `base`, so no case sees the edits of an earlier one.
    auto without = [&](const char* name) {
        auto value = base;
        value.erase(name);
        return value;
    };
    auto with = [&](const char* name, json member) {
        auto value = base;
        value[name] = std::move(member);
        return value;
    };
    EXPECT_FALSE(certificate_from_json(without("exported")).exported);
    for (const char* name : {"issued", "imported", "material", "renewal_status", "renewal_updated"})
        EXPECT_FALSE(refused(without(name))) << name;
    EXPECT_EQ(certificate_from_json(with("unknown", 1)), issued_certificate());

    EXPECT_TRUE(refused(with("exported", nullptr)));
    EXPECT_TRUE(refused(without("revision")));
    EXPECT_TRUE(refused(without("tags")));
    EXPECT_TRUE(refused(with("revision", -1)));
    // A fraction must be refused, not cut to 1; the next case does the same for a number sent as
    // text.
    EXPECT_TRUE(refused(with("created", 1.5)));
    EXPECT_TRUE(refused(with("created", "1")));
    EXPECT_TRUE(refused(with("domains", "a.test")));
    // Erases a member one level down, to show that a refusal inside the material also refuses the
    // certificate holding it.
    auto material = base["material"];
    material.erase("serial");
    EXPECT_TRUE(refused(with("material", material)));
}

TEST(AcmDocument, SmallRecords) {
    // The parentheses around the braced value keep the macro from splitting it at its commas.
    EXPECT_EQ(to_json(CertificateOptions{}),
              (json{{"CertificateTransparencyLoggingPreference", nullptr}, {"Export", nullptr}}));
    EXPECT_EQ(options_from_json(json{{"Export", "ENABLED"}, {"Other", 1}}),
              (CertificateOptions{std::nullopt, "ENABLED"}));
    RequestToken token{.fingerprint = std::string(64, 'a'), .result = "arn:x", .created = 5};
    EXPECT_EQ(token_from_json(to_json(token)), token);
    Authority authority{"ca", "key"};
    EXPECT_EQ(authority_from_json(to_json(authority)), authority);
    EXPECT_THROW(authority_from_json(json{{"certificate", "ca"}}), models::json::RecordError);
}

}  // namespace
}  // namespace quoravin::models::acm
