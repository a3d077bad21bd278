/*
 * Tests how the local reports provider is created and how it judges the reports role's
 * permissions. Creation is tried with changed configurations against real files in a temporary
 * directory. The permission tests build a role with a chosen trusted service and inline policy,
 * then ask the provider about single actions or a list of them. An action passes when the role
 * trusts the asking service and its policy allows the action, and outcome turns either result into
 * comparable text.
 */
#include "services/s3/production_reports/local_reports.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/iam/roles/component.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_roles.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::s3::production_reports {
namespace {

using testing::outcome;

// Every rejected origin gives this same text, so a failing row is identified by the origin
// streamed after the comparison, not by the message.
const std::string kOriginRefused =
    "InvalidConfiguration 400 s3.reports.origin must be a literal local HTTP address and port "
    "(http://127.0.0.1:8080/)";

// The files a provider's configuration must point at, removed again with the object. The
// interpreter file gets no execute permission, which creation accepts because it asks only for an
// existing file.
struct ProviderFiles {
    ProviderFiles() {
        // Creates root as well, which must exist before the stream below can create the
        // interpreter file in it.
        std::filesystem::create_directories(work);
        std::ofstream(python) << "#!/bin/sh\n";
    }
    ~ProviderFiles() { std::filesystem::remove_all(root); }
    // The role's account must match the account given to LocalReports::create, and the empty last
    // field leaves the V2 table bucket unset.
    models::config::ReportsConfig config(std::string origin) const {
        return {"arn:aws:iam::123456789012:role/reporter", python, std::move(origin), work, {}};
    }
    // The process id keeps test processes running side by side apart. Objects within one process
    // share the path, so only one may live at a time. The next two members are built from root and
    // must stay below it.
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("local-reports-" + std::to_string(::getpid()));
    std::filesystem::path work = root / "work";
    std::filesystem::path python = root / "python3";
};

// The role "reporter", trusting the service principal `service`.
void create_reporter(iam::directory::Iam& iam, const std::string& service) {
    // The service name is spliced into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    testing::create_role(iam, "reporter", "/",
                         R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
                         R"({"Service":")" +
                             service + R"("},"Action":"sts:AssumeRole"}]})");
}

// An S3 service in memory with the bucket "src".
std::shared_ptr<S3> s3_with_source() {
    std::shared_ptr<S3> s3 = S3::persistent(
        std::make_shared<testing::TestObjects>(), std::make_shared<testing::MemoryCatalog>(),
        std::make_shared<ids::SequentialIds>(), std::make_shared<clock::ManualClock>());
    s3->bucket_settings().create_bucket_with_acl("src", "us-east-1", {});
    return s3;
}

// The role "reporter" trusting `service` with one inline policy, the S3 service with the
// bucket "src" and a provider of the local origin on both.
struct Reporting {
    // The body runs once all members are initialised, so the directory and the S3 service exist by
    // then. The role and its policy are stored before the provider is created.
    Reporting(const std::string& service, const std::string& policy_name,
              const std::string& policy) {
        create_reporter(*iam, service);
        iam->roles().put_role_policy("reporter", policy_name, policy);
        provider =
            LocalReports::create(files.config("http://127.0.0.1:8080/"), s3, iam, iam->account());
    }

    ProviderFiles files;
    test_support::StoredIam stored;
    std::shared_ptr<iam::directory::Iam> iam = stored.open();
    std::shared_ptr<S3> s3 = s3_with_source();
    std::shared_ptr<LocalReports> provider;
};

TEST(LocalReports, ConstructionChecksTheOriginTheFilesAndTheRole) {
    ProviderFiles files;
    // The accepted origins are literal 127.x addresses with an explicit port, with or without the
    // closing slash. A host name, an IPv6 address, port 80, a path, user information, a query and
    // a fragment are each refused.
    const struct {
        std::string origin;
        std::string expected;
    } origins[] = {
        {"http://127.0.0.1:8080/", "passed"},
        {"http://127.0.0.2:9000", "passed"},
        {"not a url", kOriginRefused},
        {"https://127.0.0.1:8080/", kOriginRefused},
        {"http://localhost:8080/", kOriginRefused},
        {"http://[::1]:8080/", kOriginRefused},
        {"http://127.0.0.1/", kOriginRefused},
        {"http://127.0.0.1:80/", kOriginRefused},
        {"http://127.0.0.1:8080/reports", kOriginRefused},
        {"http://user@127.0.0.1:8080/", kOriginRefused},
        {"http://127.0.0.1:8080/?q", kOriginRefused},
        {"http://127.0.0.1:8080/#f", kOriginRefused},
    };
    for (const auto& row : origins) {
        EXPECT_EQ(outcome([&] {
                      // No S3 service and no IAM directory are given, so the result depends on the
                      // configuration, the files and the account number alone.
                      LocalReports::create(files.config(row.origin), {}, nullptr, "123456789012");
                  }),
                  row.expected)
            << row.origin;
    }
    auto config = files.config("http://127.0.0.1:8080/");
    const auto refused = [&](models::config::ReportsConfig changed) {
        return outcome([&] { LocalReports::create(changed, {}, nullptr, "123456789012"); });
    };
    // Each case starts from the valid configuration and changes one field, so the refusal can only
    // come from that field.
    auto other = config;
    other.role_arn = "arn:aws:iam::111111111111:role/reporter";
    EXPECT_EQ(refused(other),
              "InvalidConfiguration 400 s3.reports.role_arn must be the ARN of a role of the "
              "account (arn:aws:iam::123456789012:role/…)");
    other = config;
    // The path exists but is a directory, which shows that existence alone is not enough. The
    // work_dir case below swaps the two the other way round.
    other.python_binary = files.work;
    EXPECT_EQ(refused(other),
              "InvalidConfiguration 400 s3.reports.python_binary must be an existing file");
    other = config;
    other.work_dir = files.python;
    EXPECT_EQ(refused(other),
              "InvalidConfiguration 400 s3.reports.work_dir must be an existing directory");
}

TEST(LocalReports, RequireAsksForTheS3PrincipalAndRequireMetadataForTheMetadataOne) {
    Reporting reporting(
        "s3.amazonaws.com", "list",
        R"({"Statement":[{"Effect":"Allow","Action":"s3:ListBucket","Resource":"*"}]})");
    const auto& provider = reporting.provider;
    // Passes because both halves hold: the role trusts the S3 principal and its policy allows the
    // action. The next call keeps the trust but asks for an action the policy lacks.
    EXPECT_EQ(outcome([&] { provider->require("s3:ListBucket", "arn:aws:s3:::src", {}); }),
              "passed");
    EXPECT_EQ(outcome([&] { provider->require("s3:PutObject", "arn:aws:s3:::src/a", {}); }),
              "AccessDenied 403 Service role permission denied");
    // The role trusts S3 alone, not the metadata service.
    EXPECT_EQ(outcome([&] { provider->require_metadata("s3:ListBucket", "arn:aws:s3:::src", {}); }),
              "AccessDenied 403 Service role permission denied");
    // The call that passed above now fails, so the provider does not keep the S3 service alive and
    // refuses once its owner has dropped it.
    reporting.s3.reset();
    EXPECT_EQ(outcome([&] { provider->require("s3:ListBucket", "arn:aws:s3:::src", {}); }),
              "AccessDenied 403 Reporting worker capability denied");
}

TEST(LocalReports, RequireMetadataEachJudgesEveryCheckOnOneReadingOfTheRole) {
    // The policy allows both actions on everything, but the explicit deny on "src/secret"
    // outweighs that allowance for this one object.
    Reporting reporting(
        "metadata.s3.amazonaws.com", "read",
        R"({"Statement":[{"Effect":"Allow","Action":["s3:ListBucketVersions",)"
        R"("s3:GetObjectVersion"],"Resource":"*"},{"Effect":"Deny","Action":"s3:GetObjectVersion",)"
        R"("Resource":"arn:aws:s3:::src/secret"}]})");
    const auto& provider = reporting.provider;
    using Checks = std::vector<reports::ReportsProvider::Requirement>;
    // The third field is the object version. The bucket-level check has none, and "null" is the
    // version id S3 gives objects written without versioning.
    const Checks allowed = {{"s3:ListBucketVersions", "arn:aws:s3:::src", std::nullopt},
                            {"s3:GetObjectVersion", "arn:aws:s3:::src/a", "null"},
                            {"s3:GetObjectVersion", "arn:aws:s3:::src/b", "null"}};
    auto with_secret = allowed;
    // Added last, after three checks that pass, so the refusal shows that one denied check fails
    // the whole list.
    with_secret.push_back({"s3:GetObjectVersion", "arn:aws:s3:::src/secret", "null"});
    // An empty list passes, as there is no check that could be refused.
    const struct {
        std::string_view what;
        Checks checks;
        std::string expected;
    } rows[] = {
        {"every check allowed", allowed, "passed"},
        {"one version denied", with_secret, "AccessDenied 403 Service role permission denied"},
        {"no checks", {}, "passed"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outcome([&] { provider->require_metadata_each(row.checks); }), row.expected)
            << row.what;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::production_reports
