/*
 * Drives the manager through the fixture's `open()`, with time moved by `clock->advance` and
 * validation records put in place by `zones->publish`. Publishing alone changes no certificate: a
 * later read or `reconcile` runs the check that issues or renews, so the tests publish first and
 * then read. What was kept is judged from `published()`, whose sequence staying put shows that
 * nothing was logged. Two tests hand `open()` a shell script in place of the openssl program, to
 * make issuance fail or stall. A test that needs another store replaces `store` before it calls
 * `open()`.
 */
#include "services/acm/certificate_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "clients/certificates/certificates.hpp"
#include "test_support/acm_manager_fixture.hpp"

namespace quoravin::services::acm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using fixture::account;
using fixture::AcmManager;
using fixture::region;

TEST_F(AcmManager, IssuesOnceEveryRecordIsPublishedAndKeepsIt) {
    auto manager = open();
    const auto arn =
        manager
            ->request(region, asked("WWW.Example.test",
                                    {"*.example.test", "www.example.TEST"}))["CertificateArn"]
            .get<std::string>();
    auto pending = described(*manager, arn);
    EXPECT_EQ(pending["Status"], "PENDING_VALIDATION");
    // The requested domain comes first, and an alternative name that differs from it only in case
    // is dropped as a duplicate, so the three names given leave two, both in lower case.
    EXPECT_EQ(pending["SubjectAlternativeNames"], json({"www.example.test", "*.example.test"}));
    const auto options = pending["DomainValidationOptions"];
    ASSERT_EQ(options.size(), 2u);
    // A wildcard name asks for the same record as its base name would.
    const auto base = validation_record(account, "example.test");
    EXPECT_EQ(options[1]["ResourceRecord"],
              json({{"Name", base.name}, {"Type", "CNAME"}, {"Value", base.value}}));
    EXPECT_EQ(options[1]["ValidationDomain"], "example.test");
    EXPECT_FALSE(pending.contains("IssuedAt"));

    zones->publish(json::array({options[0]}));
    EXPECT_EQ(described(*manager, arn)["Status"], "PENDING_VALIDATION");
    zones->publish(options);
    const auto issued = described(*manager, arn);
    EXPECT_EQ(issued["Status"], "ISSUED");
    EXPECT_EQ(issued["IssuedAt"], 1'800'000'000);
    EXPECT_EQ(issued["DomainValidationOptions"][0]["ValidationStatus"], "SUCCESS");
    // Validity runs for 198 days from the issue time: 198 * 86'400 = 17'107'200 seconds.
    EXPECT_EQ(issued["NotAfter"].get<std::int64_t>() - 1'800'000'000, 198 * 86'400);
    const auto kept = manager->published()->state.certificates.find(arn);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->revision, 1u);

    // Read again, from the snapshot: the same serial, nothing logged.
    const auto sequence = manager->published()->sequence;
    EXPECT_EQ(described(*manager, arn)["Serial"], issued["Serial"]);
    EXPECT_EQ(manager->published()->sequence, sequence);
    const auto pem = manager->get(region, arn);
    EXPECT_TRUE(pem["Certificate"].get<std::string>().starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(pem.contains("CertificateChain"));

    // After a restart on the same store and log, the same certificate.
    manager.reset();
    // The first manager is gone before the second opens. The clock has not moved, so the entire
    // reply can be compared, not just the serial.
    auto reopened = open();
    EXPECT_EQ(described(*reopened, arn), issued);
}

TEST_F(AcmManager, RecordsPublishedAfterSeventyTwoHoursIssueNothing) {
    auto manager = open();
    const auto arn =
        manager->request(region, asked("late.example.test"))["CertificateArn"].get<std::string>();
    const auto options = described(*manager, arn)["DomainValidationOptions"];
    // 72 hours are 72 * 3600 = 259'200 seconds, so the clock stands exactly on the limit, the
    // first second that counts as too late. The records were read beforehand and are published
    // only now.
    clock->advance(259'200s);
    zones->publish(options);
    EXPECT_EQ(described(*manager, arn)["Status"], "VALIDATION_TIMED_OUT");
    // The pass meets standing records and an expired request together; expiry wins, and the pass
    // completes without throwing.
    manager->reconcile();
    EXPECT_FALSE(manager->published()->state.certificates.find(arn)->material.has_value());
    try {
        manager->get(region, arn);
        ADD_FAILURE() << "a certificate that timed out was fetched";
    } catch (const AwsError& error) {
        // A request that timed out has no material to return, and `get` refuses it with the
        // in-progress code even though `describe` already reports the time-out.
        EXPECT_EQ(error.code, "RequestInProgressException");
    }
}

// Both limits belong to the later status: a request made at 1000 is still pending at 260'199 and
// timed out at 260'200, and material ending at 5000 is expired at 5000 itself. The issued rows lie
// well inside the 72 hours, so having material is what takes a certificate out of the pending
// branch.
TEST_F(AcmManager, StatusFollowsTheClock) {
    Certificate pending;
    pending.created = 1000;
    Certificate issued = pending;
    issued.material.emplace();
    issued.material->not_after = models::date_time::Instant{std::chrono::seconds(5000)};
    for (const auto& [certificate, now, status] :
         std::vector<std::tuple<Certificate, std::int64_t, std::string>>{
             {pending, 1000 + 259'199, "PENDING_VALIDATION"},
             {pending, 1000 + 259'200, "VALIDATION_TIMED_OUT"},
             {issued, 4999, "ISSUED"},
             {issued, 5000, "EXPIRED"},
         }) {
        EXPECT_EQ(status_at(certificate, now), status) << now;
    }
}

TEST_F(AcmManager, TokensAnswerTheSameRequestForAnHour) {
    auto manager = open();
    auto request = asked("token.example.test");
    request.idempotency_token = "same_token";
    const auto first = manager->request(region, request)["CertificateArn"];
    // Requests are compared by meaning: a domain in other case, the default key algorithm spelled
    // out and empty options all equal the first request. Tags do count, so the tagged one below
    // conflicts.
    auto recased = request;
    recased.domain_name = "TOKEN.example.test";
    recased.key_algorithm = "RSA_2048";
    recased.options = CertificateOptions{};
    EXPECT_EQ(manager->request(region, recased)["CertificateArn"], first);
    auto tagged = request;
    tagged.tags = {{"team", "a"}};
    try {
        manager->request(region, tagged);
        ADD_FAILURE() << "a token reused with another tag was taken";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Idempotency token was already used with a different request");
    }
    // Neither the repeat nor the refused request left a second certificate behind.
    EXPECT_EQ(manager->published()->state.certificates.size(), 1u);
    // The token lapses at exactly 3600 seconds, so the same request then makes a new certificate
    // with another ARN.
    clock->advance(3600s);
    EXPECT_NE(manager->request(region, request)["CertificateArn"], first);
}

TEST_F(AcmManager, ListFiltersAreJudgedBeforeAnythingIsRead) {
    auto manager = open();
    // In these brace lists a list of pairs led by strings becomes a JSON object and other lists an
    // array, so `{{"keyTypes", {1}}}` is {"keyTypes": [1]}. The second row has two faults and
    // fixes which is reported: the one in keyTypes. No certificate exists yet, so the refusals
    // cannot depend on what is stored.
    for (const auto& [includes, message] : std::vector<std::pair<json, std::string>>{
             {json::array(), "Includes must be an object"},
             {{{"keyTypes", 1}, {"managedBy", "nobody"}}, "Expected a filter array"},
             {{{"keyTypes", {1}}}, "Expected a string filter"},
             {{{"keyTypes", {"RSA_512"}}}, "Invalid key filter"},
             {{{"managedBy", "cloudfront"}}, "Invalid managedBy filter"},
             {{{"exportOption", true}}, "Invalid export filter"},
             {{{"other", 1}}, "Unknown Includes filter"},
         }) {
        try {
            manager->list(region, {}, includes, std::nullopt, std::nullopt);
            ADD_FAILURE() << includes.dump();
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, message) << includes.dump();
        }
    }
    manager->request(region, asked("one.example.test"));
    auto ec = asked("two.example.test");
    ec.key_algorithm = "EC_prime256v1";
    manager->request(region, ec);
    const auto count = [&](json includes) {
        return manager->list(region, {}, includes, std::nullopt, std::nullopt).size();
    };
    // With no keyTypes filter only one of the two certificates is listed, and an empty Includes
    // object acts the same. An empty keyTypes array lifts that default and lists both.
    EXPECT_EQ(manager->list(region, {}, std::nullopt, std::nullopt, std::nullopt).size(), 1u);
    EXPECT_EQ(count(json::object()), 1u);
    EXPECT_EQ(count({{"keyTypes", json::array()}}), 2u);
    EXPECT_EQ(count({{"keyTypes", {"EC_prime256v1"}}}), 1u);
    EXPECT_EQ(count({{"managedBy", "CLOUDFRONT"}}), 0u);
    // The empty keyTypes array lets both certificates through, so these two counts measure the
    // usage filters alone.
    EXPECT_EQ(count({{"keyTypes", json::array()}, {"extendedKeyUsage", {"NONE"}}}), 0u);
    EXPECT_EQ(count({{"keyTypes", json::array()}, {"keyUsage", {"ANY"}}}), 2u);
}

TEST_F(AcmManager, AFailingIssuanceKeepsNothingOfThePass) {
    // A program that answers "version" and refuses everything else.
    const auto program = directory.path() / "refusing-openssl";
    {
        // The inner block closes the stream, so the script is fully written before anything runs
        // it.
        std::ofstream out(program);
        out << "#!/bin/sh\n[ \"$1\" = version ] && exit 0\nexit 1\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto manager = open(program.string());
    const auto arn =
        manager->request(region, asked("fail.example.test"))["CertificateArn"].get<std::string>();
    zones->publish(described(*manager, arn)["DomainValidationOptions"]);
    const auto sequence = manager->published()->sequence;
    // The pass and the single read both reach the failing issuance, and each must pass the error
    // on instead of swallowing it.
    EXPECT_THROW(manager->reconcile(), AwsError);
    EXPECT_THROW(manager->describe(region, arn), AwsError);
    const auto published = manager->published();
    EXPECT_EQ(published->sequence, sequence);
    // The issuing authority is made on first use, so a failed first issuance must leave neither an
    // authority nor material.
    EXPECT_FALSE(published->state.authority.has_value());
    EXPECT_FALSE(published->state.certificates.find(arn)->material.has_value());
}

TEST_F(AcmManager, ReconciliationIssuesAndRenewsCertificatesInUse) {
    auto manager = open();
    const auto arn =
        manager->request(region, asked("renew.example.test"))["CertificateArn"].get<std::string>();
    const auto options = described(*manager, arn)["DomainValidationOptions"];
    zones->publish(options);
    manager->reconcile();
    // Copied out of the snapshot, since later steps compare against it after newer states are
    // published.
    const auto first = *manager->published()->state.certificates.find(arn);
    ASSERT_TRUE(first.material.has_value());
    EXPECT_EQ(first.revision, 1u);
    // In its last 45 days an unused certificate is left alone; one in use is renewed.
    clock->advance(std::chrono::seconds(198 * 86'400 - 3'888'000));
    // With the records withdrawn, a renewal that falls due has to wait for validation.
    zones->cnames.clear();
    manager->reconcile();
    EXPECT_EQ(*manager->published()->state.certificates.find(arn), first);
    // `transaction` runs no issuance check of its own, so the reference is recorded and the
    // renewal is left to the next `reconcile`. The change returns a bool because `transaction` has
    // to hand back a value.
    manager->transaction<bool>([&](Book::Change& change) {
        auto used = *change.state().certificates.find(arn);
        used.references = {"arn:aws:elasticloadbalancing:us-east-1:000000000000:listener/app/a"};
        change.put_certificate(used);
        return true;
    });
    manager->reconcile();
    const auto waiting = *manager->published()->state.certificates.find(arn);
    EXPECT_EQ(waiting.renewal_status, "PENDING_VALIDATION");
    EXPECT_EQ(waiting.material, first.material);
    clock->advance(60s);
    manager->reconcile();
    // A pass that finds the renewal still waiting leaves its time stamp alone, although 60 seconds
    // have gone by.
    EXPECT_EQ(manager->published()->state.certificates.find(arn)->renewal_updated,
              waiting.renewal_updated);
    zones->publish(options);
    const auto renewed = described(*manager, arn);
    EXPECT_EQ(renewed["RenewalSummary"]["RenewalStatus"], "SUCCESS");
    EXPECT_NE(renewed["Serial"], first.material->serial);
    EXPECT_EQ(manager->published()->state.certificates.find(arn)->revision, 2u);
}

TEST_F(AcmManager, ReadsThatNeedNoIssuanceDoNotWaitForOne) {
    // A program that answers "version", and otherwise says it started and waits for leave.
    const auto program = directory.path() / "waiting-openssl";
    const auto started = directory.path() / "started";
    const auto leave = directory.path() / "leave";
    {
        std::ofstream out(program);
        // The script creates `started`, then loops until `leave` exists and exits with 1, so the
        // issuance hangs for as long as the test wants and then fails.
        out << "#!/bin/sh\n[ \"$1\" = version ] && exit 0\ntouch " << started.string()
            << "\nwhile [ ! -e " << leave.string() << " ]; do sleep 0.05; done\nexit 1\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto manager = open(program.string());
    const auto issuing =
        manager->request(region, asked("slow.example.test"))["CertificateArn"].get<std::string>();
    const auto waiting =
        manager->request(region, asked("idle.example.test"))["CertificateArn"].get<std::string>();
    // The records are read before they are published, so this read cannot start the issuance
    // itself. The idle certificate's record is never published, which keeps its reads free of the
    // lock.
    zones->publish(described(*manager, issuing)["DomainValidationOptions"]);
    // `std::launch::async` forces a thread of its own; a deferred call would not start until
    // `get()`.
    auto issuance =
        std::async(std::launch::async, [&] { return manager->describe(region, issuing); });
    // Bounds the wait, so a script that never starts fails the assertion below.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(started));
    // The issuance holds the engine's lock; these reads answer meanwhile.
    EXPECT_EQ(described(*manager, waiting)["Status"], "PENDING_VALIDATION");
    EXPECT_THROW(manager->get(region, waiting), AwsError);
    // Lists another region on purpose: in `region` the list would include the certificate being
    // issued, which the check could change, and so would need the lock.
    EXPECT_TRUE(manager->list("eu-west-1", {}, std::nullopt, std::nullopt, std::nullopt).empty());
    // Still running after the reads, which proves they did not simply wait the issuance out.
    EXPECT_EQ(issuance.wait_for(0s), std::future_status::timeout);
    // Creating the file ends the script's loop; without it `get()` would never return.
    std::ofstream{leave};
    EXPECT_THROW(issuance.get(), AwsError);
}

TEST_F(AcmManager, AnUnsealedStoreIsRefused) {
    store = std::make_shared<clients::catalog::MemorySnapshotStore>(false);
    try {
        open();
        ADD_FAILURE() << "an unsealed store was taken";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "ACM requires an encrypted snapshot store");
    }
}

TEST_F(AcmManager, ADocumentWithoutTokensIsRefused) {
    // This store is sealed, so it passes the check of the previous test, and the refusal comes
    // from the document, which has certificates but no tokens.
    store = std::make_shared<clients::catalog::MemorySnapshotStore>(
        true, json{{"certificates", json::object()}});
    try {
        open();
        ADD_FAILURE() << "a document without tokens was loaded";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Invalid ACM catalog");
    }
}

}  // namespace
}  // namespace quoravin::services::acm
