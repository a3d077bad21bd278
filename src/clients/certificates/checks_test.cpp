#include "clients/certificates/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/error.hpp"

namespace quoravin::clients::certificates {
namespace {

const std::string domain_refusal =
    "ValidationException: Domain must be a DNS name with an optional leftmost wildcard";

std::string domain_outcome(const std::string& name) {
    try {
        validate_domain(name);
        return "ok";
    } catch (const AwsError& error) {
        return error.to_string();
    }
}

TEST(CertificateChecks, DomainNames) {
    const std::string label63(63, 'a');
    const std::string name253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"example.test", true},
        {"*.example.test", true},
        {"Www-1.Example.TEST", true},
        {label63 + ".test", true},
        {name253, true},
        {"*." + name253.substr(2), true},
        {"test", false},
        {"*.test", false},
        {"*", false},
        {"", false},
        {"a.*.test", false},
        {"*a.test", false},
        {"example.test.", false},
        {"-a.test", false},
        {"a-.test", false},
        {"bad_name.test", false},
        {std::string(64, 'a') + ".test", false},
        {name253 + "b", false},
        {"198.51.100.7", false},
        {"*.203.0.113.1", false},
        {"$var.test", false},
        {"@section.test", false},
        {"a.test,DNS:b.test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(domain_outcome(c.name), c.accepted ? "ok" : domain_refusal) << c.name;
}

TEST(CertificateChecks, CertificateBlocks) {
    const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";
    const std::string b = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----";
    EXPECT_EQ(certificate_blocks(a), std::vector<std::string>{a});
    EXPECT_EQ(certificate_blocks("\n  " + a + "\r\n\n" + b + "\n\n"),
              (std::vector<std::string>{a, b}));

    struct Case {
        std::string text;
        std::string error;
    };
    const std::string malformed = "ValidationException: Malformed PEM certificate chain";
    const std::vector<Case> cases = {
        {"", "ValidationException: Empty PEM certificate"},
        {" \n\t\r\n", "ValidationException: Empty PEM certificate"},
        {"-----BEGIN CERTIFICATE-----\nAAAA\n", malformed},
        {a + "\n-----BEGIN PRIVATE KEY-----\nAA\n-----END PRIVATE KEY-----", malformed},
        {a + "\nsome text\n" + b, malformed},
        {"text " + a, malformed},
    };
    for (const auto& c : cases) {
        try {
            certificate_blocks(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.to_string(), c.error) << c.text;
            EXPECT_EQ(error.status, 400);
        }
    }
}

}  // namespace
}  // namespace quoravin::clients::certificates
