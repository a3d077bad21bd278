#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/certificates/certificates.hpp"
#include "test_support/acm_manager_fixture.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::acm {
namespace {

using fixture::AcmManager;
using fixture::region;
using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;
using namespace std::chrono_literals;

constexpr std::int64_t day = 86'400;
const std::string listener =
    "arn:aws:elasticloadbalancing:us-east-1:000000000000:listener/app/a/1/2";

// What `command` printed (standard error too) and whether it exited 0.
std::pair<bool, std::string> shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {false, out};
    char buffer[512];
    while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, read);
    return {pclose(pipe) == 0, out};
}

class AcmLifecycle : public AcmManager {
  protected:
    std::unique_ptr<CertificateManager> manager = open();

    // A certificate of `domain`, requested (exportable or not) and issued now.
    std::string issued(const std::string& domain, bool exportable = false) {
        auto input = asked(domain);
        if (exportable) input.options = CertificateOptions{std::nullopt, "ENABLED"};
        const auto arn = manager->request(region, input)["CertificateArn"].get<std::string>();
        zones->publish(described(*manager, arn)["DomainValidationOptions"]);
        EXPECT_EQ(described(*manager, arn)["Status"], "ISSUED");
        return arn;
    }

    Certificate held(const std::string& arn) const {
        const auto* found = manager->published()->state.certificates.find(arn);
        EXPECT_NE(found, nullptr);
        return found ? *found : Certificate{};
    }

    void refer(const std::string& arn, std::vector<std::string> references) {
        manager->transaction<bool>([&](Book::Change& change) {
            auto certificate = *change.state().certificates.find(arn);
            certificate.references = std::move(references);
            change.put_certificate(certificate);
            return true;
        });
    }

    std::uint64_t sequence() const { return manager->published()->sequence; }

    // Leaf material of `domains` under an authority of its own, valid now, to import.
    models::acm::CertificateMaterial outside(const std::vector<std::string>& domains,
                                             const std::string& algorithm = "RSA_2048") {
        const clients::certificates::Certificates backend(
            clients::certificates::Certificates::prepare_workspace(directory.path() / "outside"));
        if (!outside_authority) outside_authority = backend.authority(clock->now());
        return backend.issue(*outside_authority, domains, algorithm, clock->now());
    }

    json imported(const models::acm::CertificateMaterial& material,
                  const std::optional<std::string>& arn = std::nullopt,
                  std::vector<models::tag::Tag> tags = {}) {
        return manager->import(region, arn, material.certificate_pem, material.private_key_pem,
                               material.chain_pem, tags);
    }

    std::optional<models::acm::Authority> outside_authority;
};

Refusal refused(std::string code, std::string message, int status = 400) {
    return {std::move(code), std::move(message), status};
}

TEST_F(AcmLifecycle, ManagedRenewalInTheLastFortyFiveDays) {
    const auto start = clock->now();
    const auto used = issued("used.example.test");
    const auto exported = issued("exported.example.test", true);
    const auto idle = issued("idle.example.test");
    refer(used, {listener});
    manager->export_certificate(region, exported, "Passw0rd-1");
    const auto first = held(used);
    const auto first_exported = held(exported);

    // 46 days left: nothing moves.
    clock->set(start + std::chrono::seconds(152 * day));
    manager->reconcile();
    EXPECT_EQ(held(used), first);
    EXPECT_EQ(held(exported), first_exported);

    // 45 days left: the certificate in use and the exported one are renewed, the idle one not.
    clock->set(start + std::chrono::seconds(153 * day));
    const auto idle_before = held(idle);
    manager->reconcile();
    for (const auto& [arn, before] : {std::pair{used, first}, {exported, first_exported}}) {
        const auto renewed = held(arn);
        ASSERT_TRUE(renewed.material.has_value());
        EXPECT_NE(renewed.material->serial, before.material->serial) << arn;
        EXPECT_EQ(renewed.renewal_status, "SUCCESS");
        EXPECT_EQ(renewed.revision, before.revision + 1);
        EXPECT_EQ(renewed.references, before.references);
    }
    EXPECT_EQ(held(idle), idle_before);

    // The renewed leaf verifies against the authority at the clock's time.
    const auto renewed = held(used);
    const auto at = std::chrono::floor<std::chrono::seconds>(clock->now()).time_since_epoch();
    test_support::write_file(directory.path() / "ca.pem",
                             manager->published()->state.authority->certificate);
    test_support::write_file(directory.path() / "leaf.pem", renewed.material->certificate_pem);
    const auto [verified, printed] = shell("openssl verify -attime " + std::to_string(at.count()) +
                                           " -CAfile " + (directory.path() / "ca.pem").string() +
                                           " " + (directory.path() / "leaf.pem").string());
    EXPECT_TRUE(verified) << printed;

    // Past its end a certificate is left alone, in use or not.
    clock->set(start + std::chrono::seconds(199 * day));
    refer(idle, {listener});
    manager->reconcile();
    EXPECT_EQ(manager->status(held(idle)), "EXPIRED");
    EXPECT_EQ(held(idle).material, idle_before.material);
    EXPECT_FALSE(held(idle).renewal_status.has_value());
}

TEST_F(AcmLifecycle, RenewalOnRequest) {
    const auto exportable = issued("renew.example.test", true);
    const auto idle = issued("idle.example.test");
    const auto pending = manager->request(region, asked("pending.example.test"))["CertificateArn"]
                             .get<std::string>();
    const auto outside_arn =
        imported(outside({"outside.example.test"}))["CertificateArn"].get<std::string>();
    const auto before = sequence();
    const auto not_eligible =
        refused("InvalidStateException", "Certificate is not eligible for renewal");
    for (const auto& arn : {idle, pending, outside_arn}) {
        EXPECT_EQ(refusal_of([&] { manager->renew(region, arn); }), not_eligible) << arn;
    }
    EXPECT_EQ(refusal_of([&] { manager->renew("eu-west-1", exportable); }),
              refused("ResourceNotFoundException", "Certificate does not exist in this region"));
    EXPECT_EQ(sequence(), before);

    // In use, the same certificate may be renewed.
    refer(idle, {listener});
    manager->renew(region, idle);
    EXPECT_EQ(held(idle).renewal_status, "SUCCESS");

    const auto first = held(exportable);
    clock->advance(60s);
    manager->renew(region, exportable);
    const auto renewed = described(*manager, exportable);
    EXPECT_NE(renewed["Serial"], first.material->serial);
    EXPECT_GT(renewed["IssuedAt"].get<std::int64_t>(), *first.issued);
    EXPECT_EQ(renewed["RenewalSummary"]["RenewalStatus"], "SUCCESS");
    EXPECT_EQ(renewed["RenewalSummary"]["UpdatedAt"], renewed["IssuedAt"]);
    EXPECT_EQ(held(exportable).revision, first.revision + 1);

    // A validation record gone: refused, nothing changed.
    zones->cnames.clear();
    const auto kept = held(exportable);
    EXPECT_EQ(refusal_of([&] { manager->renew(region, exportable); }),
              refused("InvalidStateException", "Renewal requires all DNS validation records"));
    EXPECT_EQ(held(exportable), kept);
}

TEST_F(AcmLifecycle, DeletionWaitsForTheReferencesToGo) {
    const auto arn = issued("delete.example.test");
    refer(arn, {listener});
    EXPECT_EQ(refusal_of([&] { manager->delete_certificate(region, arn); }),
              refused("ResourceInUseException", "Certificate is in use"));
    EXPECT_NE(manager->published()->state.certificates.find(arn), nullptr);
    refer(arn, {});
    manager->delete_certificate(region, arn);
    EXPECT_EQ(refusal_of([&] { manager->describe(region, arn); }),
              refused("ResourceNotFoundException", "Certificate does not exist in this region"));
    // The authority stays for the next issuance.
    EXPECT_TRUE(manager->published()->state.authority.has_value());
}

TEST_F(AcmLifecycle, TagsChangeInPlaceAndRefusalsChangeNothing) {
    const auto arn = issued("tags.example.test");
    manager->change_tags(region, arn, {{"zeta", "1"}, {"alpha", "2"}, {"mid", ""}}, {});
    EXPECT_EQ(manager->tags(region, arn),
              json::parse(R"({"Tags": [{"Key": "alpha", "Value": "2"}, {"Key": "mid", "Value": ""},
                                       {"Key": "zeta", "Value": "1"}]})"));
    // A key alone removes; a key with another value leaves the tag.
    manager->change_tags(region, arn, {}, {{"zeta", std::nullopt}, {"alpha", "other"}});
    EXPECT_EQ(held(arn).tags, (std::map<std::string, std::string>{{"alpha", "2"}, {"mid", ""}}));
    // Removing a reserved key is allowed.
    manager->change_tags(region, arn, {}, {{"AWS:kept", std::nullopt}});

    std::vector<models::tag::Tag> fifty;
    for (int i = 0; i < 48; ++i) fifty.push_back({"key" + std::to_string(i), "v"});
    manager->change_tags(region, arn, fifty, {});
    ASSERT_EQ(held(arn).tags.size(), 50u);
    auto fifty_one = fifty;
    for (int i = 48; i < 51; ++i) fifty_one.push_back({"key" + std::to_string(i), "v"});
    const auto before = sequence();
    const auto invalid = refused("ValidationException", "Invalid tag key or value");
    struct Case {
        std::vector<models::tag::Tag> additions;
        std::vector<RemoveCertificateTag> removals;
        Refusal expected;
    };
    const std::vector<Case> cases = {
        {fifty_one,
         {},
         refused("ValidationException", "At most 50 tags are supported per resource")},
        {{{"one-more", "v"}}, {}, refused("TooManyTagsException", "At most 50 tags are allowed")},
        {{{"AWS:Name", "v"}}, {}, invalid},
        {{{"", "v"}}, {}, invalid},
        {{{std::string(129, 'k'), "v"}}, {}, invalid},
        {{{"k", std::string(257, 'v')}}, {}, invalid},
        {{}, {{std::string(129, 'k'), std::nullopt}}, invalid},
        {{}, {{"", std::nullopt}}, invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { manager->change_tags(region, arn, c.additions, c.removals); }),
                  c.expected)
            << c.expected.message;
    }
    EXPECT_EQ(sequence(), before);
    EXPECT_EQ(held(arn).tags.size(), 50u);
    // Replacing one of the fifty, with a key of 128 characters out and in.
    manager->change_tags(region, arn, {{"key0", "new"}}, {});
    EXPECT_EQ(held(arn).tags.at("key0"), "new");
    manager->change_tags(region, arn, {{std::string(128, 'k'), "v"}}, {{"key1", std::nullopt}});
    EXPECT_EQ(held(arn).tags.size(), 50u);
}

TEST_F(AcmLifecycle, OnlyTheTransparencyPreferenceChanges) {
    const auto arn = issued("options.example.test");
    const auto outside_arn =
        imported(outside({"outside.example.test"}))["CertificateArn"].get<std::string>();
    manager->options(region, arn, {"DISABLED", "DISABLED"});
    EXPECT_EQ(
        described(*manager, arn)["Options"],
        json({{"CertificateTransparencyLoggingPreference", "DISABLED"}, {"Export", "DISABLED"}}));
    const auto before = sequence();
    manager->options(region, arn, {"DISABLED", std::nullopt});
    EXPECT_EQ(sequence(), before);
    struct Case {
        std::string arn;
        CertificateOptions options;
        Refusal expected;
    };
    const std::vector<Case> cases = {
        {arn,
         {std::nullopt, "ENABLED"},
         refused("InvalidStateException", "Exportability is fixed at request time")},
        {arn,
         {"disabled", std::nullopt},
         refused("ValidationException", "Invalid certificate options")},
        {outside_arn,
         {"ENABLED", std::nullopt},
         refused("InvalidStateException", "Options can only be changed on requested certificates")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { manager->options(region, c.arn, c.options); }), c.expected);
    }
    EXPECT_EQ(sequence(), before);
}

TEST_F(AcmLifecycle, ImportAndReimportInPlace) {
    const auto material = outside({"a.example.test", "b.example.test"});
    const auto arn =
        imported(material, std::nullopt, {{"team", "web"}})["CertificateArn"].get<std::string>();
    const auto first = held(arn);
    EXPECT_EQ(first.kind, "IMPORTED");
    EXPECT_EQ(first.domain, "a.example.test");
    EXPECT_EQ(first.transparency, "DISABLED");
    EXPECT_EQ(first.revision, 1u);
    const auto listed = described(*manager, arn);
    EXPECT_EQ(listed["RenewalEligibility"], "INELIGIBLE");
    EXPECT_EQ(listed["Type"], "IMPORTED");
    // The same material again: another certificate.
    EXPECT_NE(imported(material)["CertificateArn"], arn);

    clock->advance(60s);
    EXPECT_EQ(imported(material, arn)["CertificateArn"], arn);
    const auto again = held(arn);
    EXPECT_EQ(again.revision, 2u);
    EXPECT_EQ(*again.imported, *first.imported + 60);
    EXPECT_EQ(again.created, first.created);
    EXPECT_EQ(again.tags, first.tags);

    // One more name, in another order: the names follow, the first name stays.
    imported(outside({"c.example.test", "b.example.test", "a.example.test"}), arn);
    EXPECT_EQ(held(arn).domains,
              (std::vector<std::string>{"c.example.test", "b.example.test", "a.example.test"}));
    EXPECT_EQ(held(arn).domain, "a.example.test");

    const auto requested = issued("requested.example.test");
    const auto before = sequence();
    const auto kept = held(arn);
    const auto retain = refused("ValidationException",
                                "Reimport must retain the key algorithm, DNS identities, and key "
                                "usages");
    struct Case {
        std::string name;
        models::acm::CertificateMaterial material;
        std::string arn;
        std::vector<models::tag::Tag> tags;
        Refusal expected;
    };
    const std::vector<Case> cases = {
        {"a name dropped", outside({"a.example.test", "b.example.test"}), arn, {}, retain},
        {"RSA to EC",
         outside({"a.example.test", "b.example.test", "c.example.test"}, "EC_prime256v1"),
         arn,
         {},
         retain},
        {"with tags",
         material,
         arn,
         {{"k", "v"}},
         refused("ValidationException", "Use AddTagsToCertificate when reimporting")},
        {"onto a requested one",
         material,
         requested,
         {},
         refused("ValidationException", "Only imported certificates can be reimported")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { imported(c.material, c.arn, c.tags); }), c.expected) << c.name;
    }
    EXPECT_EQ(refusal_of([&] {
                  manager->import("eu-west-1", arn, material.certificate_pem,
                                  material.private_key_pem, material.chain_pem, {});
              }),
              refused("ResourceNotFoundException", "Certificate does not exist in this region"));
    // A bad tag is named before the certificate is looked at.
    EXPECT_EQ(refusal_of([&] {
                  manager->import(region, std::nullopt, "junk", "junk", "", {{"", ""}});
              }),
              refused("ValidationException", "Invalid tag key or value"));
    EXPECT_EQ(sequence(), before);
    EXPECT_EQ(held(arn), kept);

    // Kept across a restart.
    manager.reset();
    manager = open();
    EXPECT_EQ(held(arn), kept);
}

TEST_F(AcmLifecycle, ExportEncryptsTheKeyAfreshUnderThePassphrase) {
    const auto arn = issued("export.example.test", true);
    const auto plain = issued("plain.example.test");
    const auto outside_arn =
        imported(outside({"outside.example.test"}))["CertificateArn"].get<std::string>();
    auto pending_request = asked("pending.example.test");
    pending_request.options = CertificateOptions{std::nullopt, "ENABLED"};
    const auto pending =
        manager->request(region, pending_request)["CertificateArn"].get<std::string>();

    const auto before = sequence();
    const auto cannot = refused("InvalidStateException", "This certificate cannot be exported");
    const auto passphrase_rule =
        refused("ValidationException", "Passphrase must contain 4 to 128 allowed ASCII bytes");
    struct Case {
        std::string arn;
        std::string passphrase;
        Refusal expected;
    };
    const std::vector<Case> cases = {
        {outside_arn, "Passw0rd-1", cannot},
        {plain, "Passw0rd-1", cannot},
        {pending, "Passw0rd-1",
         refused("RequestInProgressException", "Certificate has not been issued")},
        {arn, "pa$$word", passphrase_rule},
        {arn, "abc", passphrase_rule},
        {arn, std::string(129, 'a'), passphrase_rule},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { manager->export_certificate(region, c.arn, c.passphrase); }),
                  c.expected)
            << c.passphrase;
    }
    EXPECT_EQ(sequence(), before);
    EXPECT_FALSE(held(arn).exported);

    const auto first = manager->export_certificate(region, arn, "Passw0rd-1");
    const auto written = sequence();
    const auto second = manager->export_certificate(region, arn, "Passw0rd-1");
    EXPECT_EQ(sequence(), written);
    EXPECT_GT(written, before);
    EXPECT_TRUE(held(arn).exported);
    EXPECT_NE(first["PrivateKey"], second["PrivateKey"]);
    EXPECT_EQ(first["Certificate"], held(arn).material->certificate_pem);
    EXPECT_EQ(first["CertificateChain"], held(arn).material->chain_pem);
    const auto key = first["PrivateKey"].get<std::string>();
    EXPECT_TRUE(key.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    test_support::write_file(directory.path() / "exported.key", key);
    test_support::write_file(directory.path() / "pass", "Passw0rd-1");
    const auto [opened, printed] =
        shell("openssl pkey -noout -in " + (directory.path() / "exported.key").string() +
              " -passin file:" + (directory.path() / "pass").string());
    EXPECT_TRUE(opened) << printed;

    // Once its records stand, a pending exportable certificate is issued and exported at once.
    zones->publish(described(*manager, pending)["DomainValidationOptions"]);
    EXPECT_TRUE(manager->export_certificate(region, pending, "Passw0rd-1")["PrivateKey"]
                    .get<std::string>()
                    .starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    EXPECT_TRUE(held(pending).exported);
}

}  // namespace
}  // namespace quoravin::services::acm
