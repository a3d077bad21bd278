#include "main/acm_certificates.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_support/acm_manager_fixture.hpp"

namespace quoravin {
namespace {

using services::acm::fixture::region;

class AcmHandshakeKeys : public services::acm::fixture::AcmManager {};

TEST_F(AcmHandshakeKeys, OneKeyPerRevisionUntilTheCertificateRenews) {
    std::shared_ptr<services::acm::CertificateManager> manager = open();
    const auto arn =
        manager->request(region, asked("keys.example.test"))["CertificateArn"].get<std::string>();
    zones->publish(described(*manager, arn)["DomainValidationOptions"]);
    manager->attach(models::region::Region(region), arn, "arn:aws:apigateway:x");
    const AcmCertificates certificates(manager);

    const auto first = certificates.certified(region, arn);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(certificates.certified(region, arn), first);

    // Renewed in its last 45 days: a new revision, a new key from the next handshake on.
    clock->advance(std::chrono::hours(24 * 153));
    const auto renewed = certificates.certified(region, arn);
    EXPECT_NE(renewed, first);
    EXPECT_EQ(certificates.certified(region, arn), renewed);

    // What is kept never answers for another region or a certificate no longer issued.
    EXPECT_THROW(certificates.certified("eu-west-1", arn), AwsError);
    clock->advance(std::chrono::hours(24 * 199));
    EXPECT_THROW(certificates.certified(region, arn), AwsError);
}

}  // namespace
}  // namespace quoravin
