#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "services/acm/certificate_manager.hpp"
#include "test_support/acm_manager_fixture.hpp"

namespace quoravin::services::acm {
namespace {

using fixture::account;
using fixture::region;
using namespace std::chrono_literals;
using models::region::Region;

class AcmTlsMaterial : public fixture::AcmManager {
  protected:
    const Region here{region};

    // A certificate for `domain`, issued once its records are published.
    std::string issued(CertificateManager& manager, const std::string& domain) {
        const auto arn =
            manager.request(region, asked(domain))["CertificateArn"].get<std::string>();
        zones->publish(described(manager, arn)["DomainValidationOptions"]);
        return arn;
    }

    static const Certificate& held(const CertificateManager& manager, const std::string& arn) {
        return *manager.published()->state.certificates.find(arn);
    }

    template <class Call>
    static std::string refusal(Call call) {
        try {
            call();
        } catch (const AwsError& error) {
            return error.code + ": " + error.message;
        }
        return "accepted";
    }
};

TEST_F(AcmTlsMaterial, HandsOutIssuedMaterialAndIssuesOnTheWay) {
    auto manager = open();
    const auto arn =
        manager->request(region, asked("tls.example.test"))["CertificateArn"].get<std::string>();
    EXPECT_EQ(refusal([&] { manager->tls_material(here, arn); }),
              "InvalidStateException: TLS requires a currently issued certificate");
    EXPECT_EQ(held(*manager, arn).material, std::nullopt);

    // The lookup of a handshake issues the certificate whose records now stand.
    zones->publish(described(*manager, arn)["DomainValidationOptions"]);
    const auto material = manager->tls_material(here, arn);
    EXPECT_EQ(material.domains, std::vector<std::string>{"tls.example.test"});
    EXPECT_TRUE(material.certificate_pem.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(material.private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(held(*manager, arn).material, material);

    // Again: from the snapshot, nothing written; with the revision held, no copy at all.
    const auto sequence = manager->published()->sequence;
    EXPECT_EQ(manager->tls_material(here, arn), material);
    const auto kept = manager->tls_presentation(here, arn, held(*manager, arn).revision);
    EXPECT_EQ(kept.revision, 1u);
    EXPECT_EQ(kept.material, std::nullopt);
    EXPECT_EQ(manager->published()->sequence, sequence);

    for (const auto& [where, name] : std::vector<std::pair<std::string, std::string>>{
             {"eu-west-1", arn}, {region, arn + "0"}}) {
        EXPECT_EQ(refusal([&] { manager->tls_material(Region(where), name); }),
                  "ResourceNotFoundException: Certificate does not exist in this region")
            << where << " " << name;
    }
}

TEST_F(AcmTlsMaterial, AttachKeepsSortedReferencesAndChecksTheArnFirst) {
    auto manager = open();
    const auto arn = issued(*manager, "attach.example.test");
    for (const std::string bad : {"", "arn", "ARN:x", "urn:aws:x"}) {
        // Refused before any certificate is looked up.
        EXPECT_EQ(refusal([&] { manager->attach(here, arn + "0", bad); }),
                  "ValidationException: Certificate references must be resource ARNs")
            << bad;
    }
    manager->attach(here, arn, "arn:aws:elasticloadbalancing:us-east-1:1:listener/b");
    manager->attach(here, arn, "arn:aws:apigateway:us-east-1::/domainnames/a");
    manager->attach(here, arn, "arn:");
    const std::vector<std::string> sorted = {"arn:", "arn:aws:apigateway:us-east-1::/domainnames/a",
                                             "arn:aws:elasticloadbalancing:us-east-1:1:listener/b"};
    EXPECT_EQ(held(*manager, arn).references, sorted);
    EXPECT_EQ(described(*manager, arn)["InUseBy"], nlohmann::json(sorted));

    // A repeat and a detach of what is not listed write nothing.
    const auto sequence = manager->published()->sequence;
    manager->attach(here, arn, "arn:");
    manager->detach(here, arn, "arn:aws:elasticloadbalancing:us-east-1:1:listener/none");
    EXPECT_EQ(manager->published()->sequence, sequence);
    EXPECT_EQ(held(*manager, arn).references, sorted);

    manager->detach(here, arn, "arn:");
    EXPECT_EQ(held(*manager, arn).references.size(), 2u);
    EXPECT_EQ(refusal([&] { manager->detach(Region("eu-west-1"), arn, sorted[1]); }),
              "ResourceNotFoundException: Certificate does not exist in this region");
    EXPECT_EQ(refusal([&] { manager->attach(here, arn + "0", "arn:x"); }),
              "ResourceNotFoundException: Certificate does not exist in this region");
}

TEST_F(AcmTlsMaterial, ExpiredCertificatesServeNothingButAreDetached) {
    auto manager = open();
    const auto arn = issued(*manager, "old.example.test");
    manager->attach(here, arn, "arn:aws:elasticloadbalancing:us-east-1:1:listener/a");
    clock->advance(std::chrono::hours(24 * 199));
    EXPECT_EQ(refusal([&] { manager->tls_material(here, arn); }),
              "InvalidStateException: TLS requires a currently issued certificate");
    EXPECT_EQ(refusal([&] { manager->attach(here, arn, "arn:aws:apigateway:x"); }),
              "InvalidStateException: TLS requires a currently issued certificate");
    manager->detach(here, arn, "arn:aws:elasticloadbalancing:us-east-1:1:listener/a");
    EXPECT_TRUE(held(*manager, arn).references.empty());
}

TEST_F(AcmTlsMaterial, RenewalMovesTheRevisionThatHandshakesKeep) {
    auto manager = open();
    const auto arn = issued(*manager, "renewed.example.test");
    manager->attach(here, arn, "arn:aws:apigateway:us-east-1::/domainnames/renewed.example.test");
    const auto first = manager->tls_presentation(here, arn, std::nullopt);
    clock->advance(std::chrono::hours(24 * 153));
    // In its last 45 days and in use: the next lookup renews it and hands out the new material.
    const auto renewed = manager->tls_presentation(here, arn, first.revision);
    EXPECT_EQ(renewed.revision, first.revision + 1);
    ASSERT_TRUE(renewed.material.has_value());
    EXPECT_NE(renewed.material->serial, first.material->serial);
}

TEST_F(AcmTlsMaterial, StartDropsGatewayReferencesOnly) {
    auto manager = open();
    const auto arn = issued(*manager, "refs.example.test");
    const std::vector<std::string> all = {
        "arn:aws:apigateway:us-east-1::/domainnames/refs.example.test",
        "arn:aws:cloudfront::000000000000:distribution/E1",
        "arn:aws:elasticloadbalancing:us-east-1:000000000000:listener/app/a/1/2",
        "arn:x",
    };
    for (const auto& reference : all) manager->attach(here, arn, reference);
    manager->reconcile_gateway_references({all[2]});
    EXPECT_EQ(held(*manager, arn).references, (std::vector<std::string>{all[1], all[2], all[3]}));

    // Nothing left to drop writes nothing; a restart keeps what was kept.
    const auto sequence = manager->published()->sequence;
    manager->reconcile_gateway_references({all[2]});
    EXPECT_EQ(manager->published()->sequence, sequence);
    manager->reconcile_gateway_references({});
    manager.reset();
    auto reopened = open();
    EXPECT_EQ(held(*reopened, arn).references, (std::vector<std::string>{all[1], all[3]}));
}

// A reference recorded as soon as calls are answered after a restart (a listener made then)
// outlives the start's drop of the earlier run's: that drop is part of the load, durable
// before any call sees the state. Flushes are held until the first is under way (the drop's,
// while the call waits at the load's gate).
TEST_F(AcmTlsMaterial, AReferenceRecordedJustAfterTheLoadIsKept) {
    const std::string earlier =
        "arn:aws:elasticloadbalancing:us-east-1:000000000000:listener/app/a/1/1";
    const std::string made =
        "arn:aws:elasticloadbalancing:us-east-1:000000000000:listener/app/a/1/2";
    std::string arn;
    {
        auto manager = open();
        arn = issued(*manager, "early.example.test");
        manager->attach(here, arn, earlier);
    }
    files->hold();
    std::promise<std::exception_ptr> loaded;
    auto manager = begin_open(loaded);
    std::thread listener([&] { manager->attach(here, arn, made); });
    files->await_held();
    files->release();
    listener.join();
    EXPECT_EQ(loaded.get_future().get(), nullptr);
    EXPECT_EQ(held(*manager, arn).references, std::vector<std::string>{made});
    EXPECT_EQ(refusal([&] { manager->delete_certificate(region, arn); }).substr(0, 24),
              "ResourceInUseException: ");
}

TEST_F(AcmTlsMaterial, TrustRootIsMadeOnceAndKept) {
    auto manager = open();
    EXPECT_FALSE(manager->published()->state.authority.has_value());
    const auto pem = manager->trust_root();
    EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----"));
    const auto sequence = manager->published()->sequence;
    EXPECT_NE(sequence, 0u);
    EXPECT_EQ(manager->trust_root(), pem);
    EXPECT_EQ(manager->published()->sequence, sequence);
    manager.reset();
    EXPECT_EQ(open()->trust_root(), pem);
}

}  // namespace
}  // namespace quoravin::services::acm
