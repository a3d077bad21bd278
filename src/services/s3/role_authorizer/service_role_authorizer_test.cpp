/*
 * Tests the role decisions over a test IAM and a test S3. Each test builds its own Fixture, makes
 * an authorizer for a service principal and compares the outcome of a call, "passed" or the
 * error's code, status and message, with the expected text. The first test asks for trust and
 * permissions alone; the later ones add the bucket policy, extra policies and table data targets,
 * and reach the same decisions through the adapters for S3 Files and the archive. The role denial
 * and the resource denial have different texts, so the expected strings also pin which step
 * refused.
 */
#include "services/s3/role_authorizer/service_role_authorizer.hpp"

#include <gtest/gtest.h>

#include "services/iam/roles/component.hpp"
#include "services/invocation/table_data.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/role_authorizer/local_authorizers.hpp"
#include "services/s3/role_authorizer/service_principals.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"
#include "test_support/s3_roles.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::s3::role_authorizer {
namespace {

using testing::outcome;

// A role's path follows this prefix directly, so the role "pathed" under "/team/" is kRoles +
// "team/pathed".
const std::string kRoles = "arn:aws:iam::123456789012:role/";
// The trust and the role's own policies share this text, so a row expecting it does not tell which
// of the two refused; the row's name does.
const std::string kRoleDenied = "AccessDenied 403 Service role permission denied";
const std::string kResourceDenied = "AccessDenied 403 Service resource permission denied";

// `condition` is pasted inside the statement right after the Action, so it must begin with its own
// comma. The default empty text leaves a trust policy without a condition.
std::string trust(const std::string& service, const std::string& condition = "") {
    return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":")" +
           service + R"("},"Action":"sts:AssumeRole")" + condition + "}]}";
}

// Opens with the comma that `trust` relies on; without it the policy would not be valid JSON.
std::string source_account(const std::string& account) {
    return R"(,"Condition":{"StringEquals":{"aws:SourceAccount":")" + account + R"("}})";
}

// Allows a read of every resource, so when a read by a role holding this policy is refused, the
// cause is the trust, the ARN or another policy.
constexpr const char* kAllowGet =
    R"({"Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]})";

// Roles of every trust the table needs, and the buckets "open" (no policy), "guarded" (whose
// policy denies the role "reader" s3:GetObject) and "tables-backing" (no policy).
struct Fixture {
    // Fills IAM and the catalog first and opens S3 last, so that the service finds the three
    // buckets when it opens.
    Fixture() {
        const struct {
            const char* name;
            const char* path;
            std::string trust;
        } roles[] = {
            {"reader", "/", trust("s3.amazonaws.com")},
            {"own", "/", trust("s3.amazonaws.com", source_account("123456789012"))},
            {"foreign", "/", trust("s3.amazonaws.com", source_account("111111111111"))},
            {"lambda", "/", trust("lambda.amazonaws.com")},
            {"pathed", "/team/", trust("s3.amazonaws.com")},
            {"idle", "/", trust("s3.amazonaws.com")},
        };
        for (const auto& role : roles) {
            testing::create_role(*iam, role.name, role.path, role.trust);
            // "idle" is trusted like "reader" but gets no policy, which separates a refusal for
            // missing permission from one for missing trust.
            if (std::string(role.name) != "idle") {
                iam->roles().put_role_policy(role.name, "get", kAllowGet);
            }
        }
        for (const char* name : {"open", "guarded", "tables-backing"}) {
            models::s3::Bucket bucket;
            bucket.name = name;
            bucket.region = "us-east-1";
            // The Deny names the ARN of "reader" and only the objects of "guarded". The same role
            // therefore passes on "open" and is refused here once the bucket policy is asked.
            if (std::string(name) == "guarded") {
                bucket.settings["policy"] =
                    R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":{"AWS":")" +
                    kRoles +
                    R"(reader"},"Action":"s3:GetObject","Resource":"arn:aws:s3:::guarded/*"}]})";
            }
            catalog->put(models::s3::seal(std::move(bucket)));
        }
        s3 = testing::open_over(catalog);
    }
    // Returns a value that shares the fixture's IAM, so a test can hand copies to adapters without
    // tying their lifetime to one authorizer.
    ServiceRoleAuthorizer authorizer(std::string_view principal = kS3Principal) const {
        return ServiceRoleAuthorizer(iam, std::string(principal));
    }

    // Declared before `iam`, whose initializer calls `stored.open()`: members are initialized in
    // declaration order, so swapping the two would use `stored` before it is built.
    test_support::StoredIam stored;
    std::shared_ptr<iam::directory::Iam> iam = stored.open();
    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<S3> s3;
};

TEST(ServiceRoleAuthorizer, RequireContextJudgesTrustThenPermissions) {
    Fixture fixture;
    const std::string object = "arn:aws:s3:::open/a";
    // The path rows work in pairs: "team/pathed" is the role's exact ARN and passes, while
    // "pathed" without its path, or "reader" under a path it does not have, is refused although a
    // role of that name exists. Missing and malformed names give the same denial as a refused
    // role, not an error of their own.
    const struct {
        const char* name;
        std::string role;
        std::string_view principal;
        const char* action;
        std::string expected;
    } rows[] = {
        {"trusted, allowed, trust without Resource", kRoles + "reader", kS3Principal,
         "s3:GetObject", "passed"},
        {"the role's policies do not allow", kRoles + "reader", kS3Principal, "s3:PutObject",
         kRoleDenied},
        {"a role without policies", kRoles + "idle", kS3Principal, "s3:GetObject", kRoleDenied},
        {"another service principal", kRoles + "reader", kLambdaPrincipal, "s3:GetObject",
         kRoleDenied},
        {"a service trusting another", kRoles + "lambda", kS3Principal, "s3:GetObject",
         kRoleDenied},
        {"aws:SourceAccount the own account", kRoles + "own", kS3Principal, "s3:GetObject",
         "passed"},
        {"aws:SourceAccount another account", kRoles + "foreign", kS3Principal, "s3:GetObject",
         kRoleDenied},
        {"the same name under another path", kRoles + "team/reader", kS3Principal, "s3:GetObject",
         kRoleDenied},
        {"the role under its path", kRoles + "team/pathed", kS3Principal, "s3:GetObject", "passed"},
        {"the role's name without its path", kRoles + "pathed", kS3Principal, "s3:GetObject",
         kRoleDenied},
        {"a missing role", kRoles + "nobody", kS3Principal, "s3:GetObject", kRoleDenied},
        {"a name of 65 characters", kRoles + std::string(65, 'r'), kS3Principal, "s3:GetObject",
         kRoleDenied},
        {"an invalid name", kRoles + "bad name", kS3Principal, "s3:GetObject", kRoleDenied},
    };
    for (const auto& row : rows) {
        const auto authorizer = fixture.authorizer(row.principal);
        // The context passed in is empty, yet "own" passes and "foreign" does not: the authorizer
        // itself supplies "aws:SourceAccount", here 123456789012, before it judges the trust.
        EXPECT_EQ(outcome([&] { authorizer.require_context(row.role, row.action, object, {}); }),
                  row.expected)
            << row.name;
    }
    // The S3 Tables face is the same check without context.
    const ReplicationAuthorizer& tables = fixture.authorizer();
    // Binding the returned value to a const reference keeps it alive to the end of the test, so
    // both calls below use the same authorizer.
    EXPECT_EQ(outcome([&] { tables.authorize(kRoles + "reader", "s3:GetObject", object); }),
              "passed");
    EXPECT_EQ(outcome([&] { tables.authorize(kRoles + "foreign", "s3:GetObject", object); }),
              kRoleDenied);
}

TEST(ServiceRoleAuthorizer, MappedChecksAddTheBucketPolicyAndExtraInput) {
    Fixture fixture;
    const auto authorizer = fixture.authorizer();
    const std::string reader = kRoles + "reader";
    // Gives one ARN both as the resource to judge and as the S3 resource whose bucket is looked
    // up, so the two cannot disagree in these cases.
    const auto mapped = [&](const std::string& resource,
                            models::authorization::ResourceAuthorization extra = {}) {
        return outcome([&] {
            authorizer.require_s3_mapped_with(*fixture.s3, reader, "s3:GetObject", resource,
                                              resource, std::nullopt, std::move(extra));
        });
    };
    // A resource policy labelled "extra" that denies everything to everyone, with an empty
    // context. An explicit Deny outweighs the role's Allow, so a "passed" with this input shows
    // that it was not asked.
    const models::authorization::ResourceAuthorization denying{
        {{"extra",
          R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*","Action":"*","Resource":"*"}]})"}},
        {}};
    // The bucket policy's Deny: the role alone would pass.
    EXPECT_EQ(outcome([&] {
                  // The control for the next check: the role's own policies let the read of
                  // "guarded" through, so the refusal that follows can only come from the bucket
                  // policy.
                  authorizer.require_context(reader, "s3:GetObject", "arn:aws:s3:::guarded/a", {});
              }),
              "passed");
    EXPECT_EQ(mapped("arn:aws:s3:::guarded/a"), kResourceDenied);
    EXPECT_EQ(mapped("arn:aws:s3:::open/a"), "passed");
    EXPECT_EQ(mapped("arn:aws:s3:::open/a", denying), kResourceDenied);
    // The failed bucket lookup comes out with its own 404 and is not turned into a denial.
    EXPECT_EQ(mapped("arn:aws:s3:::missing/a"),
              "NoSuchBucket 404 The specified bucket does not exist");
    // Another kind of ARN: the role alone decides; neither bucket nor extra input is asked.
    EXPECT_EQ(mapped("arn:aws:s3tables:us-east-1:123456789012:bucket/t", denying), "passed");
    // Trust and permission failures keep their own words.
    EXPECT_EQ(outcome([&] {
                  // The trust condition of "foreign" fails here, so the text is the role's denial
                  // and not the resource's, even though the call goes through the mapped check.
                  authorizer.require_s3_mapped_with(*fixture.s3, kRoles + "foreign", "s3:GetObject",
                                                    "arn:aws:s3:::open/a", "arn:aws:s3:::open/a",
                                                    "v1", {});
              }),
              kRoleDenied);
}

// S3 Tables' account of "tables-backing": GetObject under "t1/" and "t2/" is GetTableData on
// the tables "t1" and "t2", whose policy denies every principal; any other call is refused.
class FakeTableData final : public invocation::TableData {
  public:
    // Gives one of three answers: nothing for a resource outside the backing bucket, which leaves
    // the S3 decision in place; an error for a call the backing bucket refuses; or the table
    // action to judge instead.
    std::optional<std::vector<invocation::TableDataTarget>> targets(
        std::string_view action, std::string_view resource) const override {
        constexpr std::string_view backing = "arn:aws:s3:::tables-backing";
        if (!resource.starts_with(backing)) return std::nullopt;
        // Skips the bucket ARN and its slash. The bare bucket ARN has 27 characters and the key
        // would start at 28, past the end, where `substr` throws; the `min` turns that case into
        // an empty key, which is then refused.
        const auto key = resource.substr(std::min(resource.size(), backing.size() + 1));
        if (action != "s3:GetObject" || !(key.starts_with("t1/") || key.starts_with("t2/"))) {
            throw AwsError("AccessDenied", "S3 Tables backing buckets take only table data calls",
                           403);
        }
        // The first two characters of the key name the table: "t1/metadata/a.json" becomes kTables
        // + "t1".
        invocation::TableDataTarget target{
            "s3tables:GetTableData", std::string(kTables) + std::string(key.substr(0, 2)), {}};
        if (key.starts_with("t2/")) {
            // The policy travels in the target's authorization, labelled with the table's ARN, so
            // the Deny is judged as a resource policy and yields the resource denial.
            target.authorization.policies.push_back(
                {target.resource,
                 R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*","Action":"*","Resource":"*"}]})"});
        }
        return std::vector{std::move(target)};
    }

    static constexpr std::string_view kTables =
        "arn:aws:s3tables:us-east-1:123456789012:bucket/b/table/";
};

TEST(ServiceRoleAuthorizer, BackingBucketTargetsAreTheirTableDataDecisions) {
    Fixture fixture;
    testing::create_role(*fixture.iam, "table-reader", "/", trust("s3.amazonaws.com"));
    // Needs both actions: the fixture's roles allow s3:GetObject alone, which the first row shows
    // is not enough for table data.
    fixture.iam->roles().put_role_policy(
        "table-reader", "get",
        R"({"Statement":[{"Effect":"Allow","Action":["s3:GetObject","s3tables:GetTableData"],"Resource":"*"}]})");
    // Must be installed before the calls below; until then nothing tells the service that
    // "tables-backing" stands for tables.
    fixture.s3->access_control().set_table_data(std::make_shared<FakeTableData>());
    const auto authorizer = fixture.authorizer();
    const LocalFilesAuthorizer files(authorizer, fixture.s3);
    const std::string refused =
        "AccessDenied 403 S3 Tables backing buckets take only table data calls";
    // With "table-reader", t1 passes because the role allows GetTableData and no policy denies it,
    // while t2 fails on the table's own Deny. "reader" fails on t1 already at the role, since
    // GetTableData is missing there. The refused rows never reach a policy decision, because the
    // fake throws while it works out the targets.
    const struct {
        const char* name;
        const char* role;
        const char* action;
        const char* resource;
        std::string expected;
    } rows[] = {
        {"s3 rights alone reach no table data", "reader", "s3:GetObject",
         "arn:aws:s3:::tables-backing/t1/metadata/a.json", kRoleDenied},
        {"GetTableData on the table", "table-reader", "s3:GetObject",
         "arn:aws:s3:::tables-backing/t1/metadata/a.json", "passed"},
        {"the table's policy denies", "table-reader", "s3:GetObject",
         "arn:aws:s3:::tables-backing/t2/metadata/a.json", kResourceDenied},
        {"a call the backing bucket does not take", "table-reader", "s3:PutObjectAcl",
         "arn:aws:s3:::tables-backing/t1/metadata/a.json", refused},
        {"a key outside every warehouse", "table-reader", "s3:GetObject",
         "arn:aws:s3:::tables-backing/elsewhere", refused},
        {"another bucket stays an S3 decision", "reader", "s3:GetObject", "arn:aws:s3:::open/a",
         "passed"},
    };
    for (const auto& row : rows) {
        const auto role = kRoles + row.role;
        EXPECT_EQ(outcome([&] {
                      authorizer.require_s3_mapped_with(*fixture.s3, role, row.action, row.resource,
                                                        row.resource, std::nullopt, {});
                  }),
                  row.expected)
            << row.name;
        // S3 Files' adapter goes through the same decision.
        EXPECT_EQ(outcome([&] { files.require(role, row.action, row.resource); }), row.expected)
            << row.name;
    }
}

TEST(ServiceRoleAuthorizer, TheFilesAndArchiveAdaptersJudgeS3Resources) {
    Fixture fixture;
    {
        // The inner scope ends this adapter's strong reference. If it lived on, the reset near the
        // end of the test would not destroy the service and the weak reference would still lock.
        const LocalFilesAuthorizer files(fixture.authorizer(), fixture.s3);
        EXPECT_EQ(outcome([&] {
                      files.require(kRoles + "reader", "s3:GetObject", "arn:aws:s3:::open/a");
                  }),
                  "passed");
        EXPECT_EQ(outcome([&] {
                      files.require(kRoles + "reader", "s3:GetObject", "arn:aws:s3:::guarded/a");
                  }),
                  kResourceDenied);
    }  // it holds the S3 service strongly

    std::weak_ptr<S3> weak = fixture.s3;
    // Takes the role once at construction, so its calls name just the action, the resource and the
    // version.
    const LocalArchiveAuthorizer archive(kRoles + "reader", fixture.authorizer(), weak);
    EXPECT_EQ(outcome([&] { archive.require("s3:GetObject", "arn:aws:s3:::open/a", "v1"); }),
              "passed");
    EXPECT_EQ(outcome([&] { archive.require("s3:GetObject", "arn:aws:s3:::guarded/a", {}); }),
              kResourceDenied);
    // An empty weak reference behaves like one whose service is gone: the call is refused with an
    // error instead of touching a null service.
    const LocalArchiveAuthorizer unset(kRoles + "reader", fixture.authorizer(), {});
    EXPECT_EQ(outcome([&] { unset.require("s3:GetObject", "arn:aws:s3:::open/a", {}); }),
              "AccessDenied 403 S3 worker unavailable");
    // Drops the last strong reference. The same `archive` that passed above must now refuse, which
    // shows that it locks the reference anew on a call and does not keep the service alive.
    fixture.s3.reset();
    EXPECT_EQ(outcome([&] { archive.require("s3:GetObject", "arn:aws:s3:::open/a", {}); }),
              "AccessDenied 403 S3 worker unavailable");
}

}  // namespace
}  // namespace quoravin::services::s3::role_authorizer
