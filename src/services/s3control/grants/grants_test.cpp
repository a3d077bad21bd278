/*
 * Runs the S3 Access Grants operations end to end and compares each answer or refusal with exact
 * text, so both the wording and the order of checks are pinned. The plain tests call single
 * functions for scopes, tags, paging, session policies and the form of a local directory. The
 * GrantsCatalog fixture opens an S3Control over one store and log directory, which a test can
 * close and reopen to read back what was stored. GrantsDataAccess adds a GrantValidator that IAM
 * consults when a session is looked up, so a change to a grant, role or user shows in sessions
 * already issued. Setup follows one order: trusted role and grantee in IAM, then instance,
 * location and grant.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/internal_headers.hpp"
#include "models/uuid.hpp"
#include "routes/s3control/requests.hpp"
#include "routes/s3control/table.hpp"
#include "services/iam/access_grants.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/catalog/reads.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/s3control/grants/data_access.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/grants/listing.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/grants/scope.hpp"
#include "services/s3control/grants/validator.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stored_iam.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control::grants {
namespace {

using models::aws::json_members::Members;

using nlohmann::json;
using test_support::outcome_line;

// The account is taken from StoredIam, so ARNs put together from it name principals of the same
// IAM catalog that the fixtures open.
constexpr const char* grants_account = test_support::StoredIam::account;
// Ends in a colon, so a test appends kind, path and name: "user/team/alice" gives the ARN of alice
// under the path /team/.
const std::string iam_base = std::string("arn:aws:iam::") + grants_account + ":";
const std::string directory_arn = "arn:aws:sso:::instance/ssoins-7223ba5b3a1ebf7c";
// Both ids have the hyphenated UUID form that LocalIdentityDirectory::make asks for; the same
// digits without hyphens are refused in the directory form test below.
const std::string user_id = "8a2b5c6d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
const std::string group_id = "1b2c3d4e-5f60-4718-9a2b-3c4d5e6f7a8b";

TEST(GrantsScope, NormalisesOrRefusesEachForm) {
    // One byte more than the 63 that S3 allows in a bucket name.
    const std::string long_bucket(64, 'b');
    const std::string exactly = "s3://b/" + std::string(max_scope_bytes - 7, 'k');
    const struct {
        std::string text;
        bool everything;
        bool exact;
        std::string outcome;
    } cases[] = {
        {"S3://bucket/x", false, false, "S3 scope must start with s3://"},
        {"bucket/x", false, false, "S3 scope must start with s3://"},
        {"s3://", false, false, "A grant cannot cover all S3 locations"},
        {"s3://", true, false, "s3://"},
        {"s3://Bucket/x", false, false, "Invalid scope bucket"},
        {"s3:///x", false, false, "Invalid scope bucket"},
        {"s3://" + long_bucket, false, false, "Invalid scope bucket"},
        {"s3://b/a*b", false, false, "Only a trailing scope wildcard is supported"},
        {"s3://b/**", false, false, "Only a trailing scope wildcard is supported"},
        {"s3://b/x*", false, true, "Only a trailing scope wildcard is supported"},
        {"s3://b/a/../c", false, false, "Invalid S3 scope"},
        {"s3://b/../c", false, false, "Invalid S3 scope"},
        {"s3://b/./c", false, false, "Invalid S3 scope"},
        {"s3://b/c/..", false, false, "Invalid S3 scope"},
        {"s3://b/${aws:username}/", false, false, "Invalid S3 scope"},
        {"s3://b/x?y", false, false, "Invalid S3 scope"},
        {std::string("s3://b/x\0y", 10), false, false, "Invalid S3 scope"},
        {"s3://b", false, false, "s3://b/"},
        {"s3://b/p", false, false, "s3://b/p/"},
        {"s3://b/p/", false, false, "s3://b/p/"},
        {"s3://b/p*", false, false, "s3://b/p*"},
        {"s3://b*", false, false, "s3://b*"},
        {"s3://b/p", false, true, "s3://b/p"},
        {exactly, false, false, exactly + "/"},
        {exactly + "k", false, false, "Invalid S3 scope"},
    };
    // The label is cut to 40 bytes because two rows are as long as the scope limit or longer and
    // would flood a failure message.
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line([&] { return scope(each.text, each.everything, each.exact); },
                               {.form = "{message}", .code = "InvalidRequest", .status = 400}),
                  each.outcome)
            << each.text.substr(0, 40);
    }
}

TEST(GrantsCovers, DropsOneWildcardAndComparesPrefixes) {
    const struct {
        const char* scope;
        const char* candidate;
        bool exact;
        bool covered;
    } cases[] = {
        {"s3://", "s3://other/", false, true},
        {"s3://", "s3://other/x", true, true},
        {"s3://b/logs/*", "s3://b/logs/", false, true},
        {"s3://b/logs/*", "s3://b/logs/2024/x.gz", false, true},
        {"s3://b/lo*", "s3://b/logs/", false, true},
        {"s3://b/logs/", "s3://b/logs/a", false, true},
        {"s3://b/p/", "s3://b/p", false, false},
        {"s3://b/", "s3://other/", false, false},
        {"s3://b/x", "s3://b/x", true, true},
        {"s3://b/x", "s3://b/xy", true, false},
        {"s3://b/x*", "s3://b/xy", true, false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(covers(each.scope, each.candidate, each.exact), each.covered)
            << each.scope << " over " << each.candidate;
    }
}

// tags gets the member as found in the request: absent and null both mean no tags, while any other
// value that is not a list is refused. The outcome is the number of tags kept or the refusal's
// message.
TEST(GrantsTags, KeepsAValidListAsGivenAndRefusesTheRest) {
    // The keys k0, k1 and so on are distinct and the empty value is valid, so with 51 tags the
    // number is the one thing left to refuse.
    const auto many = [](std::size_t count) {
        json list = json::array();
        for (std::size_t k = 0; k < count; ++k) {
            list.push_back({{"Key", "k" + std::to_string(k)}, {"Value", ""}});
        }
        return list;
    };
    // nlohmann reads a braced list of pairs that begin with a string as an object, so each tag
    // list needs one more pair of braces to be a list of objects. The rows sit on both sides of
    // each edge: a key of 128 bytes passes and 129 does not, and the reserved prefix is compared
    // with its case, so "aws:x" is refused and "AWS:x" kept.
    const struct {
        const char* name;
        json input;
        std::string outcome;
    } cases[] = {
        {"absent", json::object(), "[]"},
        {"null", {{"Tags", nullptr}}, "[]"},
        {"object", {{"Tags", json::object()}}, "Tags must be a list"},
        {"fifty", {{"Tags", many(50)}}, "50"},
        {"fifty-one", {{"Tags", many(51)}}, "Too many tags"},
        {"key of 128", {{"Tags", {{{"Key", std::string(128, 'k')}, {"Value", "v"}}}}}, "1"},
        {"key of 129",
         {{"Tags", {{{"Key", std::string(129, 'k')}, {"Value", "v"}}}}},
         "Invalid or duplicate tag"},
        {"aws: key", {{"Tags", {{{"Key", "aws:x"}, {"Value", "v"}}}}}, "Invalid or duplicate tag"},
        {"AWS: key", {{"Tags", {{{"Key", "AWS:x"}, {"Value", "v"}}}}}, "1"},
        {"no value", {{"Tags", {{{"Key", "k"}}}}}, "Invalid or duplicate tag"},
        {"numeric value", {{"Tags", {{{"Key", "k"}, {"Value", 1}}}}}, "Invalid or duplicate tag"},
        {"value of 257",
         {{"Tags", {{{"Key", "k"}, {"Value", std::string(257, 'v')}}}}},
         "Invalid or duplicate tag"},
        {"repeated key",
         {{"Tags", {{{"Key", "k"}, {"Value", "a"}}, {{"Key", "k"}, {"Value", "b"}}}}},
         "Invalid or duplicate tag"},
        {"no key", {{"Tags", {{{"Value", "v"}}}}}, "Missing Key"},
    };
    // An empty list is written as "[]" so that it cannot be mistaken for a count.
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          const auto list = tags(Members(each.input, request_members).find("Tags"));
                          return list.empty() ? std::string("[]") : std::to_string(list.size());
                      },
                      {.form = "{message}"}),
                  each.outcome)
            << each.name;
    }
    // A member that tags does not know stays in the result: the list is checked and handed back as
    // it came, not rebuilt from Key and Value.
    const json extra{{"Tags", {{{"Key", "k"}, {"Value", "v"}, {"Note", 1}}}}};
    EXPECT_EQ(tags(Members(extra, request_members).find("Tags")), extra["Tags"]);
}

// Gives each test an empty S3Control for one account, with IAM principals it can create and delete
// freely. Tests that need another directory or a restart stop the service and assign a new one
// from open, which reads the same store and log.
class GrantsCatalog : public ::testing::Test {
  protected:
    void SetUp() override { control = open(); }

    // Each call builds a new service over the fixture's store and log directory, so whatever an
    // earlier one committed is loaded again. The earlier one has to be stopped first, as the tests
    // do, because both would use the same log. Without a directory argument the grants accept IAM
    // users and roles alone.
    std::shared_ptr<S3Control> open(std::shared_ptr<const IdentityDirectory> directory = nullptr) {
        auto log = test_change_log(files.path(), std::string(grants_account) + "/s3control");
        auto made = std::make_shared<S3Control>(grants_account, stored.clock,
                                                std::string(grants_account) + "/s3control");
        // The clock and the id source come from the stored IAM, so a test that advances
        // stored.clock moves the time for S3 Control and IAM together.
        made->with_ids(stored.ids);
        // Installed before start, so the grants component has its IAM handle and directory by the
        // time stored records are loaded and requests can arrive.
        made->grants().install(
            grants_iam, directory ? directory : std::make_shared<LocalIamDirectory>(grants_iam));
        made->start(store, log);
        return made;
    }

    // Runs one operation for the fixture's account and lets an AwsError escape, which fails the
    // test; use refusal where an error is expected.
    json call(const std::string& operation, json input = json::object(),
              const std::string& region = "us-east-1") {
        return call_operation(*control, grants_account, operation, std::move(input), region);
    }
    // Turns the result into one line, "ok" on success or code, status and message on refusal, for
    // example "Conflict 409 Location has grants". A case that wrongly succeeds therefore shows up
    // as "ok" in the comparison.
    std::string refusal(const std::string& operation, json input,
                        const std::string& region = "us-east-1") {
        return outcome_line(
            [&] {
                // Moves out of the by-value parameter, so the caller's json is untouched, but the
                // lambda can run just once.
                call(operation, std::move(input), region);
                return std::string("ok");
            },
            {.form = "{code} {status} {message}"});
    }

    // The role trusts exactly one service. A location accepts it when that service is the S3
    // Access Grants one; passing another, as "lambda-role" does, gives a role that exists and is
    // still refused. The path "/" makes the ARN iam_base + "role/" + name, which is the form
    // role_arn relies on.
    void trusting_role(const std::string& name, const std::string& service) {
        models::iam::NewRole input;
        input.name = name;
        input.path = "/";
        input.max_session_duration = 3600;
        // Three pairs in braces make Statement a single object and not a list, which the policy
        // language allows as well.
        input.assume_role_policy = json{
            {"Version", "2012-10-17"},
            {"Statement",
             {{"Effect", "Allow"},
              {"Principal", {{"Service", service}}},
              {"Action",
               "sts:AssumeRole"}}}}.dump();
        iam->roles().create_role_with_boundary(std::move(input), std::nullopt);
    }

    // Counts the records of all regions and kinds together, since the grants member holds
    // instances, locations and grants side by side. A test that cleans up one region still sees
    // what it left in another.
    std::size_t grants_records() {
        return control->snapshot()->members[static_cast<std::size_t>(Member::grants)].size();
    }

    // The order of these members matters: each initialiser uses the ones above it, and destruction
    // runs the other way, so control goes before the store, log directory and IAM it works on.
    test_support::StoredIam stored;
    std::shared_ptr<iam::directory::Iam> iam = stored.open();
    IamHandle grants_iam = std::make_shared<iam::directory::AccessGrantsFace>(iam);
    test_support::TempDirectory files;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    std::shared_ptr<S3Control> control;
    // Names a role that does not exist until a test calls trusting_role("grants-loc", ...);
    // creating a location before that is refused.
    const std::string role_arn = iam_base + "role/grants-loc";
    const std::string instance = instance_arn("us-east-1", grants_account);
};

// Walks the whole life of an instance and checks at each step that the next object needs the one
// before it, and that nothing can be removed while something still hangs on it.
TEST_F(GrantsCatalog, InstanceLocationAndGrantLiveAndGoInOrder) {
    trusting_role("grants-loc", "access-grants.s3.amazonaws.com");
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);

    // Scope and role are both valid here, so the missing instance is the sole reason for the
    // refusal.
    EXPECT_EQ(refusal("CreateAccessGrantsLocation",
                      {{"LocationScope", "s3://"}, {"IAMRoleArn", role_arn}}),
              "NoSuchAccessGrant 404 The Access Grants instance does not exist");
    const auto created = call("CreateAccessGrantsInstance");
    EXPECT_EQ(created["AccessGrantsInstanceArn"], instance);
    EXPECT_EQ(created["AccessGrantsInstanceId"], "default");
    EXPECT_EQ(created["Tags"], json::array());
    // Without an association the member is left out entirely, not answered as null or empty text.
    EXPECT_FALSE(created.contains("IdentityCenterArn"));
    EXPECT_EQ(refusal("CreateAccessGrantsInstance", json::object()),
              "AccessGrantsInstanceAlreadyExists 409 Instance already exists");
    // Instances are kept per region: the same account that was just refused a second one in
    // us-east-1 gets its own in eu-west-1.
    EXPECT_EQ(
        call("CreateAccessGrantsInstance", json::object(), "eu-west-1")["AccessGrantsInstanceArn"],
        instance_arn("eu-west-1", grants_account));

    // The location over all of S3 has the fixed id "default"; any other scope, like the next one,
    // gets a UUID.
    const auto everything =
        call("CreateAccessGrantsLocation", {{"LocationScope", "s3://"}, {"IAMRoleArn", role_arn}});
    EXPECT_EQ(everything["AccessGrantsLocationId"], "default");
    EXPECT_EQ(everything["AccessGrantsLocationArn"], instance + "/location/default");
    const auto data = call("CreateAccessGrantsLocation",
                           {{"LocationScope", "s3://bucket/data"}, {"IAMRoleArn", role_arn}});
    EXPECT_EQ(data["LocationScope"], "s3://bucket/data/");
    EXPECT_TRUE(models::uuid::matches(data["AccessGrantsLocationId"].get<std::string>(),
                                      models::uuid::Form::hyphenated));
    EXPECT_EQ(refusal("CreateAccessGrantsLocation",
                      {{"LocationScope", "s3://bucket/data/"}, {"IAMRoleArn", role_arn}}),
              "AccessGrantsLocationAlreadyExists 409 Location already registered");

    const auto grant =
        call("CreateAccessGrant",
             {{"AccessGrantsLocationId", "default"},
              {"AccessGrantsLocationConfiguration", {{"S3SubPrefix", "bucket/data/*"}}},
              {"Grantee", {{"GranteeType", "IAM"}, {"GranteeIdentifier", iam_base + "user/alice"}}},
              {"Permission", "READ"}});
    EXPECT_EQ(grant["GrantScope"], "s3://bucket/data/*");
    EXPECT_EQ(grant["ExactObject"], false);
    const auto id = grant["AccessGrantId"].get<std::string>();
    EXPECT_EQ(grant["AccessGrantArn"], instance + "/grant/" + id);
    EXPECT_EQ(call("GetAccessGrant", {{"AccessGrantId", id}}), grant);

    // Deletion has to go from the inside out: grant, then location, then instance. Both refusals
    // here leave everything in place, so the deletions that follow still find their objects.
    EXPECT_EQ(refusal("DeleteAccessGrantsLocation", {{"AccessGrantsLocationId", "default"}}),
              "Conflict 409 Location has grants");
    EXPECT_EQ(refusal("DeleteAccessGrantsInstance", json::object()),
              "Conflict 409 Delete grants and locations first");
    call("DeleteAccessGrant", {{"AccessGrantId", id}});
    call("DeleteAccessGrantsLocation", {{"AccessGrantsLocationId", "default"}});
    call("DeleteAccessGrantsLocation",
         {{"AccessGrantsLocationId", data["AccessGrantsLocationId"]}});
    EXPECT_EQ(refusal("GetAccessGrant", {{"AccessGrantId", id}}),
              "NoSuchAccessGrant 404 The Access Grants grant does not exist");
    // A resource policy does not hold the instance back the way grants and locations do; it is set
    // here to show that it goes together with the instance.
    call(
        "PutAccessGrantsInstanceResourcePolicy",
        {{"Policy",
          R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*","Action":"s3:GetDataAccess","Resource":"*"}]})"}});
    call("DeleteAccessGrantsInstance");
    // The refusal names the instance, not the policy: the instance is looked up first, so a
    // missing policy is reported for an existing instance alone.
    EXPECT_EQ(refusal("GetAccessGrantsInstanceResourcePolicy", json::object()),
              "NoSuchAccessGrant 404 The Access Grants instance does not exist");
    EXPECT_EQ(grants_records(), 1u);  // eu-west-1's instance

    // All of it is durable: a second service over the same store and log reads the same.
    control->stop();
    // Everything in memory belonged to the stopped service, so the answer below can come from
    // nowhere but the store and the log.
    control = open();
    EXPECT_EQ(
        call("GetAccessGrantsInstance", json::object(), "eu-west-1")["AccessGrantsInstanceArn"],
        instance_arn("eu-west-1", grants_account));
}

// Each row breaks one rule of an otherwise acceptable request, so the refusal names that rule. The
// instance and one location exist beforehand, because without them most rows would stop at the
// missing instance.
TEST_F(GrantsCatalog, BadInputIsRefusedAndStoresNothing) {
    trusting_role("grants-loc", "access-grants.s3.amazonaws.com");
    trusting_role("lambda-role", "lambda.amazonaws.com");
    // The path is part of the ARN: this user is "user/team/alice", and a grantee written as
    // "user/alice" is a different name to the directory.
    iam->principals().create_principal("user", "alice", "/team/", {}, std::nullopt);
    call("CreateAccessGrantsInstance");
    const auto location = call("CreateAccessGrantsLocation",
                               {{"LocationScope", "s3://bucket/"}, {"IAMRoleArn", role_arn}});
    const auto id = location["AccessGrantsLocationId"];
    const auto before = control->snapshot();
    // Starts from a valid grant and lays the change over it by the rules of JSON merge patch:
    // nested objects are merged member by member, and null removes a member. So {"Grantee":
    // {"GranteeType": null}} keeps the identifier and yields "Missing GranteeType".
    const auto grant = [&](json change) {
        json input{{"AccessGrantsLocationId", id},
                   {"Grantee",
                    {{"GranteeType", "IAM"}, {"GranteeIdentifier", iam_base + "user/team/alice"}}},
                   {"Permission", "READWRITE"}};
        input.merge_patch(change);
        return input;
    };
    // Some rows also fix the order of checks. A policy of 20,481 spaces is neither short enough
    // nor a document, and the size is what is reported. "user/alice" and "user/bob" differ in the
    // same way: the name alice is found but its stored ARN has a path, which gives 403, while bob
    // is not found at all and IAM's own 404 comes through.
    const OperationCase cases[] = {
        {"upper-case scheme",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "S3://b/x"}, {"IAMRoleArn", role_arn}},
         "InvalidRequest 400 S3 scope must start with s3://"},
        {"upper-case bucket",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://Bucket/x"}, {"IAMRoleArn", role_arn}},
         "InvalidRequest 400 Invalid scope bucket"},
        {"inner wildcard",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://b/a*b"}, {"IAMRoleArn", role_arn}},
         "InvalidRequest 400 Only a trailing scope wildcard is supported"},
        {"dot segment",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://b/../c"}, {"IAMRoleArn", role_arn}},
         "InvalidRequest 400 Invalid S3 scope"},
        {"2049 bytes",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://b/" + std::string(2042, 'k')}, {"IAMRoleArn", role_arn}},
         "InvalidRequest 400 Invalid S3 scope"},
        {"untrusting role",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://other/"}, {"IAMRoleArn", iam_base + "role/lambda-role"}},
         "AccessDenied 403 Location role does not trust S3 Access Grants"},
        {"role of another account",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://other/"},
          {"IAMRoleArn", "arn:aws:iam::111111111111:role/grants-loc"}},
         "AccessDenied 403 Location role must belong to this account"},
        {"missing role",
         "CreateAccessGrantsLocation",
         {{"LocationScope", "s3://other/"}, {"IAMRoleArn", iam_base + "role/none"}},
         "NoSuchEntity 404 The role with name none cannot be found."},
        {"lower-case permission", "CreateAccessGrant", grant({{"Permission", "read"}}),
         "InvalidRequest 400 Invalid Permission"},
        {"absolute sub-prefix", "CreateAccessGrant",
         grant({{"AccessGrantsLocationConfiguration", {{"S3SubPrefix", "/abs"}}}}),
         "InvalidRequest 400 Subprefix must be relative to its location"},
        {"scheme sub-prefix", "CreateAccessGrant",
         grant({{"AccessGrantsLocationConfiguration", {{"S3SubPrefix", "s3://b/x"}}}}),
         "InvalidRequest 400 Subprefix must be relative to its location"},
        {"prefix type Prefix", "CreateAccessGrant", grant({{"S3PrefixType", "Prefix"}}),
         "InvalidRequest 400 Invalid S3PrefixType"},
        {"application", "CreateAccessGrant",
         grant({{"ApplicationArn", "arn:aws:sso::000000000000:application/x"}}),
         "NotImplemented 501 Application-bound hosted federation is unavailable"},
        {"user without its path", "CreateAccessGrant",
         grant({{"Grantee", {{"GranteeIdentifier", iam_base + "user/alice"}}}}),
         "AccessDenied 403 Access denied"},
        {"directory user without a directory", "CreateAccessGrant",
         grant({{"Grantee", {{"GranteeType", "DIRECTORY_USER"}, {"GranteeIdentifier", user_id}}}}),
         "AccessDenied 403 Access denied"},
        {"missing user", "CreateAccessGrant",
         grant({{"Grantee", {{"GranteeIdentifier", iam_base + "user/bob"}}}}),
         "NoSuchEntity 404 The user with name bob cannot be found."},
        {"no location", "CreateAccessGrant", grant({{"AccessGrantsLocationId", "nowhere"}}),
         "NoSuchAccessGrant 404 The Access Grants location does not exist"},
        {"no grantee type", "CreateAccessGrant", grant({{"Grantee", {{"GranteeType", nullptr}}}}),
         "InvalidRequest 400 Missing GranteeType"},
        {"association without directory",
         "AssociateAccessGrantsIdentityCenter",
         {{"IdentityCenterArn", directory_arn}},
         "NotImplemented 501 No local Identity Center directory is configured"},
        {"policy over 20 KiB",
         "PutAccessGrantsInstanceResourcePolicy",
         {{"Policy", std::string(20'481, ' ')}},
         "InvalidRequest 400 Resource policy exceeds 20 KiB"},
        {"policy not a document",
         "PutAccessGrantsInstanceResourcePolicy",
         {{"Policy", "{"}},
         "InvalidRequest 400 Malformed grant instance resource policy"},
        {"organization",
         "PutAccessGrantsInstanceResourcePolicy",
         {{"Policy", "{}"}, {"Organization", "o-1"}},
         "NotImplemented 501 Organizations policy integration is unavailable"},
        {"case of the name", "createaccessgrant", grant({}),
         "NotImplemented 501 A configured reachable local regional provider is required"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(refusal(each.operation, each.input), each.outcome) << each.name;
    }
    // Compares the stored members themselves, so a row that was refused after a partial write
    // would be noticed even though its message was right.
    EXPECT_EQ(control->snapshot()->members, before->members);

    // Goes to execute_request directly because call passes the fixture's own account; here the
    // request names an account that the service does not serve.
    json foreign{{"AccountId", "111111111111"}};
    EXPECT_EQ(outcome_line([&] {
                  routes::s3control::execute_request(*control, AwsRequest{},
                                                     "CreateAccessGrantsInstance", foreign);
              }),
              "AccessDenied: Access denied");
    // The user with its path, and an exact object under the location.
    const auto exact =
        call("CreateAccessGrant",
             grant({{"S3PrefixType", "Object"},
                    {"AccessGrantsLocationConfiguration", {{"S3SubPrefix", "x.csv"}}}}));
    EXPECT_EQ(exact["GrantScope"], "s3://bucket/x.csv");
    EXPECT_EQ(exact["ExactObject"], true);
}

// Covers the operations that work on an existing instance: finding it by prefix, giving a location
// another role, and storing, reading and dropping its resource policy.
TEST_F(GrantsCatalog, ForPrefixUpdateAndPolicy) {
    trusting_role("grants-loc", "access-grants.s3.amazonaws.com");
    trusting_role("grants-two", "access-grants.s3.amazonaws.com");
    call("CreateAccessGrantsInstance");
    const auto location = call("CreateAccessGrantsLocation",
                               {{"LocationScope", "s3://bucket/da*"}, {"IAMRoleArn", role_arn}});
    EXPECT_EQ(call("GetAccessGrantsInstanceForPrefix", {{"S3Prefix", "s3://bucket/data"}}),
              (json{{"AccessGrantsInstanceArn", instance}, {"AccessGrantsInstanceId", "default"}}));
    EXPECT_EQ(refusal("GetAccessGrantsInstanceForPrefix", {{"S3Prefix", "s3://other"}}),
              "NoSuchAccessGrant 404 The Access Grants instance for prefix does not exist");
    EXPECT_EQ(refusal("GetAccessGrantsInstanceForPrefix", {{"S3Prefix", "s3://"}}),
              "InvalidRequest 400 A grant cannot cover all S3 locations");

    const auto id = location["AccessGrantsLocationId"];
    const auto first =
        call("UpdateAccessGrantsLocation",
             {{"AccessGrantsLocationId", id}, {"IAMRoleArn", iam_base + "role/grants-two"}});
    EXPECT_EQ(first["IAMRoleArn"], iam_base + "role/grants-two");
    EXPECT_EQ(first["CreatedAt"], location["CreatedAt"]);
    const auto second = call("UpdateAccessGrantsLocation",
                             {{"AccessGrantsLocationId", id}, {"IAMRoleArn", role_arn}});
    // The role goes back to its first value, but Generation changes on every update, so two states
    // with the same role can still be told apart. CreatedAt stays that of the first registration.
    EXPECT_NE(second["Generation"], first["Generation"]);
    EXPECT_EQ(call("GetAccessGrantsLocation", {{"AccessGrantsLocationId", id}}), second);

    const std::string policy =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*","Action":"s3:GetDataAccess","Resource":"*"}]})";
    // Fills the policy up to 20,480 bytes, the largest size allowed. JSON permits trailing spaces,
    // so it stays a valid document, and reading it back with its spaces shows that the text is
    // kept as sent and not parsed and written anew.
    const auto padded = policy + std::string(20'480 - policy.size(), ' ');
    EXPECT_EQ(call("PutAccessGrantsInstanceResourcePolicy", {{"Policy", padded}})["Policy"],
              padded);
    EXPECT_EQ(call("GetAccessGrantsInstanceResourcePolicy")["Policy"], padded);
    EXPECT_EQ(call("DeleteAccessGrantsInstanceResourcePolicy"), json::object());
    // Deleting a policy that is no longer there succeeds as well, so a client may repeat the
    // request.
    EXPECT_EQ(call("DeleteAccessGrantsInstanceResourcePolicy"), json::object());
    EXPECT_EQ(refusal("GetAccessGrantsInstanceResourcePolicy", json::object()),
              "NoSuchAccessGrant 404 The Access Grants resource policy does not exist");
}

// The quota of 1000 locations counts per region. Creating them all through the operation would be
// slow, so most are written straight into the catalog.
TEST_F(GrantsCatalog, TheThousandAndFirstLocationOfARegionIsRefused) {
    trusting_role("grants-loc", "access-grants.s3.amazonaws.com");
    call("CreateAccessGrantsInstance");
    call("CreateAccessGrantsInstance", json::object(), "eu-west-1");
    control->transact([&](S3Control::Transaction& change, const Book&) {
        for (int k = 0; k < 999; ++k) {
            const auto id = "seeded-" + std::to_string(k);
            change.put(Member::grants, location_key("us-east-1", id),
                       models::s3control::record({{"AccessGrantsLocationId", id},
                                                  {"LocationScope", "s3://seed/" + id + "/"}}));
        }
        return json::object();
    });
    const json input{{"LocationScope", "s3://bucket/"}, {"IAMRoleArn", role_arn}};
    call("CreateAccessGrantsLocation", input);  // the thousandth
    EXPECT_EQ(refusal("CreateAccessGrantsLocation",
                      {{"LocationScope", "s3://more/"}, {"IAMRoleArn", role_arn}}),
              "TooManyAccessGrantsLocations 400 Location quota exceeded");
    // The same scope and role are accepted in eu-west-1: neither the full count nor the location
    // registered in us-east-1 has any bearing on another region.
    call("CreateAccessGrantsLocation", input, "eu-west-1");
    // The count follows deletions, and is rebuilt by a load.
    call("DeleteAccessGrantsLocation", {{"AccessGrantsLocationId", "seeded-0"}});
    // One deletion brought the count from 1000 to 999, so this one fits and fills the region
    // again.
    call("CreateAccessGrantsLocation", {{"LocationScope", "s3://more/"}, {"IAMRoleArn", role_arn}});
    control->stop();
    control = open();
    // The reopened service has seen no create call of its own, yet refuses: its count of 1000
    // comes from the records it loaded. A count that started at zero after a restart would accept
    // this request.
    EXPECT_EQ(refusal("CreateAccessGrantsLocation",
                      {{"LocationScope", "s3://most/"}, {"IAMRoleArn", role_arn}}),
              "TooManyAccessGrantsLocations 400 Location quota exceeded");
}

// A directory user or group can be a grantee once the instance is associated with the configured
// directory, and from then on such grants pin the association.
TEST_F(GrantsCatalog, DirectoryGrantsNeedTheAssociationAndHoldIt) {
    trusting_role("grants-loc", "access-grants.s3.amazonaws.com");
    // The directory maps its one user to the role grants-loc and puts that user in its one group,
    // so a caller under that role can be matched both directly and through the group.
    const auto local = LocalIdentityDirectory::make(grants_iam, directory_arn,
                                                    {{user_id, role_arn}}, {{group_id, {user_id}}});
    // SetUp has opened the service with the directory over IAM alone; it is replaced before
    // anything is stored.
    control->stop();
    control = open(local);
    call("CreateAccessGrantsInstance");
    call("CreateAccessGrantsLocation", {{"LocationScope", "s3://"}, {"IAMRoleArn", role_arn}});
    const json user_grant{
        {"AccessGrantsLocationId", "default"},
        {"AccessGrantsLocationConfiguration", {{"S3SubPrefix", "bucket/*"}}},
        {"Grantee", {{"GranteeType", "DIRECTORY_USER"}, {"GranteeIdentifier", user_id}}},
        {"Permission", "WRITE"}};
    // The directory knows this user, but the instance is not associated yet. The same input
    // succeeds after the association, which shows that the association is what was lacking.
    EXPECT_EQ(refusal("CreateAccessGrant", user_grant), "AccessDenied 403 Access denied");
    // One more character keeps the ARN well formed but makes it another directory, and just the
    // configured one may be associated.
    EXPECT_EQ(refusal("AssociateAccessGrantsIdentityCenter",
                      {{"IdentityCenterArn", directory_arn + "0"}}),
              "AccessDenied 403 Access denied");
    call("AssociateAccessGrantsIdentityCenter", {{"IdentityCenterArn", directory_arn}});
    EXPECT_EQ(call("GetAccessGrantsInstance")["IdentityCenterInstanceArn"], directory_arn);
    const auto grant = call("CreateAccessGrant", user_grant);
    auto group_grant = user_grant;
    group_grant["Grantee"] = {{"GranteeType", "DIRECTORY_GROUP"}, {"GranteeIdentifier", group_id}};
    call("CreateAccessGrant", group_grant);
    // User ids and group ids are looked up by the grantee's type, so a valid group id under
    // DIRECTORY_USER is refused and does not fall back to the groups.
    auto group_as_user = user_grant;
    group_as_user["Grantee"]["GranteeIdentifier"] = group_id;
    EXPECT_EQ(refusal("CreateAccessGrant", group_as_user), "AccessDenied 403 Access denied");
    // Even associating the same ARN again is refused while directory grants exist. Otherwise the
    // grants could outlast the directory that gives their ids a meaning.
    for (const char* operation :
         {"AssociateAccessGrantsIdentityCenter", "DissociateAccessGrantsIdentityCenter"}) {
        EXPECT_EQ(refusal(operation, {{"IdentityCenterArn", directory_arn}}),
                  "Conflict 409 Delete directory grants before changing association")
            << operation;
    }
    // A role has no user name, so the first field is empty and matching goes by the ARN, which
    // equals the principal mapped to the user.
    const VerifiedIdentity caller{"", iam_base + "role/grants-loc", "AKIA0000000000000000"};
    EXPECT_TRUE(local->matches(directory_arn, "DIRECTORY_USER", user_id, caller));
    EXPECT_TRUE(local->matches(directory_arn, "DIRECTORY_GROUP", group_id, caller));
    const VerifiedIdentity other{"alice", iam_base + "user/alice", "AKIA0000000000000001"};
    EXPECT_FALSE(local->matches(directory_arn, "DIRECTORY_USER", user_id, other));
    EXPECT_TRUE(local->missing_principals().empty());
    iam->roles().delete_role("grants-loc");
    // The mapping is checked against IAM at each call and not remembered, so the deleted role
    // shows up at once while the directory object itself is unchanged. ASSERT stops here if the
    // list is empty, since the next line reads its first entry.
    ASSERT_EQ(local->missing_principals().size(), 1u);
    EXPECT_EQ(local->missing_principals()[0].first, user_id);
    (void)grant;
}

// Signed as `arn` (an IAM user's: its name) with `key`.
AwsRequest signed_as(const std::string& arn, const std::string& key) {
    // Fills in the headers that tell the service who the verified caller is, so no real signature
    // has to be made.
    AwsRequest request;
    request.region = Region("us-east-1");
    request.headers[std::string(models::request::verified_arn_header)] = arn;
    // The name is the text after the last slash, so "user/team/alice" gives "alice". A role's ARN
    // has no ":user/" and leaves the user header unset.
    if (arn.find(":user/") != std::string::npos) {
        request.headers[std::string(models::request::verified_user_header)] =
            arn.substr(arn.rfind('/') + 1);
    }
    request.headers[std::string(models::request::verified_access_key_header)] = key;
    return request;
}

// Adds a location over all of S3, the user alice and a validator known to IAM, so that
// GetDataAccess can issue sessions and later lookups check them against the grants.
class GrantsDataAccess : public GrantsCatalog {
  protected:
    void SetUp() override {
        // Has to run first: it creates control, from which the validator takes its components.
        GrantsCatalog::SetUp();
        validator = std::make_shared<GrantValidator>(components_of(control));
        // From here on, looking up a session that carries a grant binding goes through this
        // validator, and its refusal is what session_outcome reports.
        iam->sessions().set_grant_session_validator(validator);
        trusting_role("grants-loc", "access-grants.s3.amazonaws.com");
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        call("CreateAccessGrantsInstance");
        call("CreateAccessGrantsLocation", {{"LocationScope", "s3://"}, {"IAMRoleArn", role_arn}});
    }

    std::string grant(const std::string& sub_prefix, const std::string& permission = "READ",
                      const std::string& user = "alice", bool object = false) {
        json input{
            {"AccessGrantsLocationId", "default"},
            {"AccessGrantsLocationConfiguration", {{"S3SubPrefix", sub_prefix}}},
            {"Grantee", {{"GranteeType", "IAM"}, {"GranteeIdentifier", iam_base + "user/" + user}}},
            {"Permission", permission}};
        if (object) input["S3PrefixType"] = "Object";
        return call("CreateAccessGrant", input)["AccessGrantId"].get<std::string>();
    }

    // Goes past call because the outcome depends on who asks: the request is signed as alice, and
    // her ARN is what grantees are compared with.
    json as_alice(const std::string& operation, json input) {
        input["AccountId"] = grants_account;
        return routes::s3control::execute_request(
            *control, signed_as(iam_base + "user/alice", "AKIA0000000000000001"), operation, input);
    }
    std::string alice_refusal(const std::string& operation, json input) {
        return outcome_line(
            [&] {
                as_alice(operation, std::move(input));
                return std::string("ok");
            },
            {.form = "{code} {status} {message}"});
    }
    // Whether the session of `key` is still accepted, else its refusal.
    std::string session_outcome(const std::string& key) {
        // Three outcomes are kept apart: "valid", "missing" when no session is stored under the
        // key, and the validator's refusal. A grant that was withdrawn gives the third, not the
        // second.
        return outcome_line(
            [&] { return iam->sessions().session(key) ? std::string("valid") : "missing"; },
            {.form = "{code} {status} {message}"});
    }

    std::shared_ptr<GrantValidator> validator;
};

// page takes the full list and cuts out one part; the token carries the position and the context
// of the listing. The context here is a fixed text, so the function is tested without a service.
TEST(GrantsPaging, CutsPagesAndRefusesForeignOrBrokenTokens) {
    const auto items = [](std::size_t count) { return std::vector<json>(count, json(1)); };
    const std::string context = "us-east-1:ListAccessGrants::{}";
    // 2,500 items: 1000, 1000 and 500, the last without a token.
    json input = json::object();
    std::vector<std::size_t> sizes;
    // Four rounds are more than the three pages needed, so a listing that kept handing out tokens
    // would end the loop with a fourth size and fail the comparison, not run forever.
    for (int round = 0; round < 4; ++round) {
        const auto answer =
            page(routes::s3control::grants_page(input), items(2500), "AccessGrantsList", context);
        sizes.push_back(answer["AccessGrantsList"].size());
        if (!answer.contains("NextToken")) break;
        input["NextToken"] = answer["NextToken"];
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
    // A full last page carries no token: with exactly 1000 items there is nothing left, and a
    // token would send the client to an empty page.
    EXPECT_FALSE(page(routes::s3control::grants_page(json::object()), items(1000), "L", context)
                     .contains("NextToken"));

    // Builds a token by hand in the {"context", "offset"} form, which allows positions that
    // continuation_token would not be asked for.
    const auto token_of = [](const json& body) { return models::base64::encode_url(body.dump()); };
    // MaxResults counts only as a whole number that is not negative: -1 and 1.5 fall back to the
    // default, while 0 and 1001 are understood and refused. For five items, an offset of 5 is the
    // end and gives an empty page, whereas 6 lies beyond it and is stale. A NextToken that is not
    // text is ignored, and one with "=" appended is refused.
    const struct {
        const char* name;
        json input;
        std::size_t count;
        std::string outcome;
    } cases[] = {
        {"max 0", {{"MaxResults", 0}}, 5, "MaxResults must be between 1 and 1000"},
        {"max 1001", {{"MaxResults", 1001}}, 5, "MaxResults must be between 1 and 1000"},
        {"max 1000", {{"MaxResults", 1000}}, 5, "5"},
        {"max -1 is the default", {{"MaxResults", -1}}, 5, "5"},
        {"max 1.5 is the default", {{"MaxResults", 1.5}}, 5, "5"},
        {"token of another listing",
         {{"NextToken", continuation_token("us-east-1:ListAccessGrantsLocations:", 1)}},
         5,
         "Continuation token does not match filters or identity"},
        {"offset -1",
         {{"NextToken", token_of({{"context", context}, {"offset", -1}})}},
         5,
         "Invalid continuation token"},
        {"offset 1.5",
         {{"NextToken", token_of({{"context", context}, {"offset", 1.5}})}},
         5,
         "Invalid continuation token"},
        {"padded",
         {{"NextToken", continuation_token(context, 1) + "="}},
         5,
         "Invalid continuation token"},
        {"not JSON",
         {{"NextToken", models::base64::encode_url("{context")}},
         5,
         "Invalid continuation token"},
        {"stale",
         {{"NextToken", continuation_token(context, 6)}},
         5,
         "Continuation token is stale"},
        {"at the end", {{"NextToken", continuation_token(context, 5)}}, 5, "0"},
        {"not a text", {{"NextToken", 3}}, 5, "5"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          return std::to_string(page(routes::s3control::grants_page(each.input),
                                                     items(each.count), "L", context)["L"]
                                                    .size());
                      },
                      {.form = "{message}", .code = "InvalidRequest", .status = 400}),
                  each.outcome)
            << each.name;
    }
}

// A token is sealed to its listing: one whose position was edited (any number in it moved on)
// is refused as foreign, while a token of the earlier {"context", "offset"} form a client still
// holds reads where it always did.
TEST(GrantsPaging, EditedTokensAreRefusedAndEarlierOnesStillRead) {
    const std::string context = "us-east-1:ListAccessGrants::{}";
    // Each item equals its own position, so the expected lists below show directly where a page
    // began.
    const std::vector<json> items = {json(0), json(1), json(2), json(3), json(4)};
    const auto first =
        page(routes::s3control::grants_page({{"MaxResults", 2}}), items, "L", context);
    ASSERT_TRUE(first.contains("NextToken"));
    // If the token does not decode, the text "null" is parsed in its place, so the check for an
    // object fails with a clear message and no exception is thrown.
    auto fields = json::parse(
        models::base64::decode_url(first["NextToken"].get<std::string>()).value_or("null"));
    ASSERT_TRUE(fields.is_object());
    // Adds one to each unsigned number and leaves texts as they are, so the test need not know
    // under which name the position is stored, and whatever seals the token no longer agrees with
    // it.
    for (auto& [name, value] : fields.items()) {
        if (value.is_number_unsigned()) value = value.get<std::uint64_t>() + 1;
    }
    const auto edited = models::base64::encode_url(fields.dump());
    EXPECT_EQ(outcome_line(
                  [&] {
                      return page(routes::s3control::grants_page({{"NextToken", edited}}), items,
                                  "L", context)
                          .dump();
                  },
                  {.form = "{message}", .code = "InvalidRequest", .status = 400}),
              "Continuation token does not match filters or identity");
    // Offset 3 of five items leaves 3 and 4. The whole answer is compared, so this also shows that
    // no further token is given.
    const auto earlier =
        models::base64::encode_url(json{{"context", context}, {"offset", 3}}.dump());
    EXPECT_EQ(page(routes::s3control::grants_page({{"NextToken", earlier}}), items, "L", context),
              (json{{"L", {3, 4}}}));
    // The untouched token still reads on from item 2, so the refusal above is owed to the edit and
    // not to the token's form.
    EXPECT_EQ(page(routes::s3control::grants_page({{"NextToken", first["NextToken"]}}), items, "L",
                   context)["L"],
              json({2, 3, 4}));
}

// The policy narrows a session to the granted target. A prefix gives two statements, one for the
// objects and one that lets the bucket be listed under that prefix; an exact object gives the
// first alone. The texts are compared whole, and nlohmann writes members in alphabetical order, so
// Action comes before Effect and Statement before Version.
TEST(GrantsSessionPolicy, CoversTheTargetAndListsItsPrefix) {
    const std::string list_part =
        R"(,{"Action":"s3:ListBucket","Condition":{"StringLike":{"s3:prefix":[)";
    const struct {
        const char* target;
        const char* permission;
        bool object;
        std::string policy;
    } cases[] = {
        {"s3://bucket/logs/", "READ", false,
         R"({"Statement":[{"Action":["s3:GetObject","s3:GetObjectVersion","s3:GetObjectAttributes"],"Effect":"Allow","Resource":"arn:aws:s3:::bucket/logs/*"})" +
             list_part +
             R"("logs/*"]}},"Effect":"Allow","Resource":"arn:aws:s3:::bucket"}],"Version":"2012-10-17"})"},
        {"s3://bucket/", "WRITE", false,
         R"({"Statement":[{"Action":["s3:PutObject","s3:DeleteObject","s3:AbortMultipartUpload","s3:ListMultipartUploadParts"],"Effect":"Allow","Resource":"arn:aws:s3:::bucket/*"})" +
             list_part +
             R"("*"]}},"Effect":"Allow","Resource":"arn:aws:s3:::bucket"}],"Version":"2012-10-17"})"},
        {"s3://bucket/data/*", "READ", false,
         R"({"Statement":[{"Action":["s3:GetObject","s3:GetObjectVersion","s3:GetObjectAttributes"],"Effect":"Allow","Resource":"arn:aws:s3:::bucket/data/*"})" +
             list_part +
             R"("data/*"]}},"Effect":"Allow","Resource":"arn:aws:s3:::bucket"}],"Version":"2012-10-17"})"},
        {"s3://bucket/key", "READ", true,
         R"({"Statement":[{"Action":["s3:GetObject","s3:GetObjectVersion","s3:GetObjectAttributes"],"Effect":"Allow","Resource":"arn:aws:s3:::bucket/key"}],"Version":"2012-10-17"})"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(session_policy(each.permission, each.target, each.object), each.policy)
            << each.target;
    }
    // READWRITE joins the 3 read actions and the 4 write actions in one statement, hence 7.
    EXPECT_EQ(
        json::parse(session_policy("READWRITE", "s3://b/", false))["Statement"][0]["Action"].size(),
        7u);
}

TEST_F(GrantsDataAccess, TheLongestCoveringGrantWinsAndItsSessionEndsWithIt) {
    grant("bucket/*");
    const auto data = grant("bucket/data/*");
    grant("bucket/data/*", "WRITE");
    const json read{{"Target", "s3://bucket/data/x"}, {"Permission", "READ"}};
    const auto answer = as_alice("GetDataAccess", read);
    // This is the requested target after normalising, not the scope of the grant. No TargetType
    // was given, so the target counts as a prefix and gains a slash.
    EXPECT_EQ(answer["MatchedGrantTarget"], "s3://bucket/data/x/");
    EXPECT_EQ(answer["Grantee"]["GranteeIdentifier"], iam_base + "user/alice");
    const auto key = answer["Credentials"]["AccessKeyId"].get<std::string>();
    // Temporary credentials of AWS have access key ids that begin with ASIA, unlike the AKIA of
    // long-term keys.
    EXPECT_TRUE(key.starts_with("ASIA"));
    const auto session = iam->sessions().session(key);
    ASSERT_TRUE(session && session->grant_binding);
    EXPECT_EQ((*session->grant_binding)["grant"], data);
    // The one policy is the session policy that holds the location role's rights down to the
    // grant.
    EXPECT_EQ(session->policies.size(), 1u);

    // Nothing covers a READWRITE request but a READWRITE grant.
    EXPECT_EQ(alice_refusal("GetDataAccess",
                            {{"Target", "s3://bucket/data/x"}, {"Permission", "READWRITE"}}),
              "AccessDenied 403 Access denied");
    // The refused READWRITE request has not disturbed the session issued before it. Note that the
    // READ and WRITE grants on the same scope are not added together to serve it.
    EXPECT_EQ(session_outcome(key), "valid");
    call("DeleteAccessGrant", {{"AccessGrantId", data}});
    EXPECT_EQ(session_outcome(key), "AccessDenied 403 Access denied");
    // The wider grant serves a new request.
    EXPECT_EQ(as_alice("GetDataAccess", read)["MatchedGrantTarget"], "s3://bucket/data/x/");
}

// A session's binding records several facts: the location and its role, the grantee and the
// service that answers for them. Each part changes one of these after a session was issued and
// expects the lookup to be refused.
TEST_F(GrantsDataAccess, EachBindingFactChangedEndsTheSession) {
    trusting_role("grants-loc2", "access-grants.s3.amazonaws.com");
    grant("bucket/*");
    const auto issue = [&] {
        return as_alice("GetDataAccess", {{"Target", "s3://bucket/a"},
                                          {"Permission", "READ"}})["Credentials"]["AccessKeyId"]
            .get<std::string>();
    };
    const auto location_role = issue();
    // The grant itself is untouched and the new role is trusted too; the change of role alone ends
    // the session, because its credentials were issued for the old one.
    call("UpdateAccessGrantsLocation",
         {{"AccessGrantsLocationId", "default"}, {"IAMRoleArn", iam_base + "role/grants-loc2"}});
    EXPECT_EQ(session_outcome(location_role), "AccessDenied 403 Access denied");

    const auto user = issue();
    EXPECT_EQ(session_outcome(user), "valid");
    // The new alice has the same name and ARN, so a comparison of ARNs would let the session live
    // on. The refusal shows that the binding holds the identity of the deleted user.
    iam->principals().delete_principal("user", "alice");
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    EXPECT_EQ(session_outcome(user), "AccessDenied 403 Access denied");

    // The grant names the grantee by ARN, so it serves the new alice, and a fresh session can be
    // issued for the last part.
    const auto dropped = issue();
    // The extra pointer keeps the validator alive while the service is stopped and released. With
    // nothing left to check the grant against, the answer is a refusal, not a pass.
    auto held = validator;
    control->stop();
    control.reset();
    EXPECT_EQ(session_outcome(dropped), "AccessDenied 403 Access denied");
}

TEST_F(GrantsDataAccess, RefusalsStoreNoSession) {
    grant("bucket/*");
    // Taken after the grant is stored, so a difference later can come from nothing but the refused
    // requests.
    const auto sessions_before = iam->catalog().snapshot();
    const struct {
        const char* name;
        json input;
        std::string outcome;
    } cases[] = {
        {"all of S3",
         {{"Target", "s3://"}, {"Permission", "READ"}},
         "InvalidRequest 400 A grant cannot cover all S3 locations"},
        {"lower case",
         {{"Target", "s3://bucket/a"}, {"Permission", "read"}},
         "InvalidRequest 400 Invalid Permission"},
        {"prefix type",
         {{"Target", "s3://bucket/a"}, {"Permission", "READ"}, {"TargetType", "Prefix"}},
         "InvalidRequest 400 Invalid TargetType"},
        {"privilege",
         {{"Target", "s3://bucket/a"}, {"Permission", "READ"}, {"Privilege", "All"}},
         "InvalidRequest 400 Invalid Privilege"},
        {"audit",
         {{"Target", "s3://bucket/a"}, {"Permission", "READ"}, {"AuditContext", json::object()}},
         "NotImplemented 501 Hosted identity audit context is unavailable"},
        {"short",
         {{"Target", "s3://bucket/a"}, {"Permission", "READ"}, {"DurationSeconds", 600}},
         "InvalidRequest 400 DurationSeconds exceeds the location role limit"},
        {"long",
         {{"Target", "s3://bucket/a"}, {"Permission", "READ"}, {"DurationSeconds", 7200}},
         "InvalidRequest 400 DurationSeconds exceeds the location role limit"},
        {"no target", {{"Permission", "READ"}}, "InvalidRequest 400 Missing Target"},
        {"not covered",
         {{"Target", "s3://other/a"}, {"Permission", "READ"}},
         "AccessDenied 403 Access denied"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(alice_refusal("GetDataAccess", each.input), each.outcome) << each.name;
    }
    EXPECT_EQ(iam->catalog().snapshot(), sessions_before);
    // A text duration is no duration: the default hour.
    EXPECT_EQ(alice_refusal("GetDataAccess", {{"Target", "s3://bucket/a"},
                                              {"Permission", "READ"},
                                              {"DurationSeconds", "7200"}}),
              "ok");
}

// The grant of a deleted user stays stored and takes part in later searches. It must not break
// requests by others, and it still appears in the listing for administrators.
TEST_F(GrantsDataAccess, ADeletedGranteeIsSkippedAndCallerListingsPage) {
    // bob's grant has the same scope and permission as the one alice needs, so the search has to
    // consider it. If a missing principal raised its 404 here instead of counting as no match,
    // alice would be refused.
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    grant("bucket/data/*", "READ", "bob");
    grant("bucket/data/*");
    grant("bucket/logs/*", "WRITE");
    iam->principals().delete_principal("user", "bob");
    EXPECT_EQ(as_alice("GetDataAccess", {{"Target", "s3://bucket/data/x"},
                                         {"Permission", "READ"}})["MatchedGrantTarget"],
              "s3://bucket/data/x/");
    json input{{"MaxResults", 1}};
    std::vector<std::string> scopes;
    // Pages of one item for two matching grants; the limit of four rounds ends the loop even if
    // tokens kept coming.
    for (int round = 0; round < 4; ++round) {
        const auto answer = as_alice("ListCallerAccessGrants", input);
        for (const auto& item : answer["CallerAccessGrantsList"]) {
            scopes.push_back(item["GrantScope"].get<std::string>());
            EXPECT_EQ(item.size(), 2u);
        }
        if (!answer.contains("NextToken")) break;
        input["NextToken"] = answer["NextToken"];
    }
    // Listing order follows the stored keys, which hold generated ids, so the scopes are sorted
    // before they are compared.
    std::sort(scopes.begin(), scopes.end());
    EXPECT_EQ(scopes, (std::vector<std::string>{"s3://bucket/data/*", "s3://bucket/logs/*"}));
    // Another filter's token, and the administrators' listing.
    auto other = input;
    // input still carries the token of the last page that had one. Adding a filter changes the
    // listing's context, so that token no longer belongs to it.
    other["Permission"] = "WRITE";
    EXPECT_EQ(alice_refusal("ListCallerAccessGrants", other),
              "InvalidRequest 400 Continuation token does not match filters or identity");
    EXPECT_EQ(call("ListAccessGrants", {{"Permission", "WRITE"}})["AccessGrantsList"].size(), 1u);
    // Counts the grants of both alice and bob: this listing does not ask whether the grantee still
    // exists.
    EXPECT_EQ(
        call("ListAccessGrants", {{"GrantScope", "s3://bucket/data/"}})["AccessGrantsList"].size(),
        2u);
    EXPECT_EQ(call("ListAccessGrantsLocations",
                   {{"LocationScope", "s3://bucket/da"}})["AccessGrantsLocationsList"]
                  .size(),
              0u);
    EXPECT_EQ(call("ListAccessGrantsInstances")["AccessGrantsInstancesList"].size(), 1u);
    // A region without an instance gives an empty list here, whereas listing its locations is
    // refused, because locations belong to an instance that has to exist.
    EXPECT_EQ(
        call("ListAccessGrantsInstances", json::object(), "eu-west-1")["AccessGrantsInstancesList"],
        json::array());
    EXPECT_EQ(refusal("ListAccessGrantsLocations", json::object(), "eu-west-1"),
              "NoSuchAccessGrant 404 The Access Grants instance does not exist");
}

// Settles two details: which grant wins when the longest scopes are equally long, and what
// principal_revision answers for each kind of principal.
TEST_F(GrantsDataAccess, EqualScopesGoByKeyAndRevisionsNameTheIncarnation) {
    const std::vector<std::string> ids = {grant("bucket/ab*"), grant("bucket/ab/")};
    const auto first = std::min(ids[0], ids[1]);
    const auto answer =
        as_alice("GetDataAccess", {{"Target", "s3://bucket/ab/"}, {"Permission", "READ"}});
    const auto session =
        iam->sessions().session(answer["Credentials"]["AccessKeyId"].get<std::string>());
    EXPECT_EQ((*session->grant_binding)["grant"], first);

    // Read from the IAM state directly, so the expected value does not come from the function
    // under test.
    const auto alice_id = iam->catalog().read(
        [](const iam::catalog::IamState& state) { return iam::catalog::user(state, "alice").id; });
    // For a user or role the revision is IAM's own id, which a recreated principal of the same
    // name does not share. A user that does not exist passes on IAM's 404; the root ARN and an
    // assumed-role ARN are neither a user nor a role and are refused with 403.
    const struct {
        std::string principal;
        std::string outcome;
    } cases[] = {
        {iam_base + "user/alice", alice_id},
        {iam_base + "role/grants-loc", iam->roles().role("grants-loc").id},
        {iam_base + "user/nobody", "NoSuchEntity 404 The user with name nobody cannot be found."},
        {iam_base + "root", "AccessDenied 403 Access denied"},
        {"arn:aws:sts::" + std::string(grants_account) + ":assumed-role/grants-loc/s",
         "AccessDenied 403 Access denied"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line([&] { return principal_revision(grants_iam, each.principal); },
                               {.form = "{code} {status} {message}"}),
                  each.outcome)
            << each.principal;
    }
}

// The validator may reuse an answer as long as nothing was committed. That would be wrong for a
// role whose trust depends on the time, because its answer can change with no commit at all.
TEST_F(GrantsDataAccess, AnAnswerIsKeptUntilACommitUnlessTheTrustReadsTheTime) {
    // A location role trusted only for the next hour.
    models::iam::NewRole timed;
    timed.name = "timed-loc";
    timed.path = "/";
    timed.max_session_duration = 3600;
    // Taken from the fixture's clock, which the test moves itself, so the condition does not
    // depend on the real time.
    const auto until = models::date_time::rfc3339(stored.clock->now() + std::chrono::hours(1));
    timed.assume_role_policy =
        json{{"Version", "2012-10-17"},
             {"Statement",
              {{{"Effect", "Allow"},
                {"Principal", {{"Service", "access-grants.s3.amazonaws.com"}}},
                {"Action", "sts:AssumeRole"},
                {"Condition", {{"DateLessThan", {{"aws:CurrentTime", until}}}}}}}}}
            .dump();
    iam->roles().create_role_with_boundary(std::move(timed), std::nullopt);
    const auto timed_location =
        call("CreateAccessGrantsLocation",
             {{"LocationScope", "s3://timed/"}, {"IAMRoleArn", iam_base + "role/timed-loc"}});
    grant("bucket/*");
    call("CreateAccessGrant",
         {{"AccessGrantsLocationId", timed_location["AccessGrantsLocationId"]},
          {"Grantee", {{"GranteeType", "IAM"}, {"GranteeIdentifier", iam_base + "user/alice"}}},
          {"Permission", "READ"}});
    // Issues a session and returns a copy of its binding, so the value outlives the session object
    // it was read from.
    const auto binding_of = [&](const std::string& target) {
        const auto answer = as_alice("GetDataAccess", {{"Target", target}, {"Permission", "READ"}});
        return *iam->sessions()
                    .session(answer["Credentials"]["AccessKeyId"].get<std::string>())
                    ->grant_binding;
    };
    const auto plain = binding_of("s3://bucket/a");
    const auto timed_binding = binding_of("s3://timed/a");
    // Asks the validator directly and not the session, so the session's default life of one hour
    // plays no part after the step of two hours.
    const auto outcome = [&](const json& binding) {
        return outcome_line([&] { validator->validate(binding); }, {.passed = "valid"});
    };
    EXPECT_EQ(outcome(plain), "valid");
    EXPECT_EQ(outcome(timed_binding), "valid");
    // No commit, but the time moved: only the timed role's answer moves with it.
    stored.clock->advance(std::chrono::hours(2));
    // The trust of this role has no time condition, so the passing of time changes nothing for it.
    EXPECT_EQ(outcome(plain), "valid");
    // The clock now stands one hour past the limit. A kept "valid" from the check above would be
    // wrong here, so the trust has to be evaluated again; the grant and the location are
    // unchanged.
    EXPECT_EQ(outcome(timed_binding),
              "AccessDenied: Location role does not trust S3 Access Grants");
    // A commit of S3 Control starts afresh.
    call("DeleteAccessGrant", {{"AccessGrantId", plain["grant"]}});
    // The same binding was accepted just above. The deletion is a commit, so the earlier answer is
    // dropped and the missing grant is noticed.
    EXPECT_EQ(outcome(plain), "AccessDenied: Access denied");
}

// make checks form alone, and an accepted row has the empty outcome. Each refused row has one
// fault, and its message names the configuration key and the offending value, so a bad setting can
// be found at start.
TEST(GrantsDirectoryForm, LocalDirectoryChecksItsArnIdsAndMembers) {
    const std::vector<std::string> none;
    // The prefix has 30 bytes, so 226 more make exactly 256 and 227 make 257. UUIDs may be in
    // upper case but need their hyphens. A group member has to be a user of the same map, while a
    // mapped principal that IAM does not have is accepted, as the last row shows.
    const struct {
        const char* name;
        std::string arn;
        LocalIdentityDirectory::Users users;
        LocalIdentityDirectory::Groups groups;
        std::string outcome;
    } cases[] = {
        {"prefix only", "arn:aws:sso:::instance/ssoins-", {}, {}, ""},
        {"256 bytes", "arn:aws:sso:::instance/ssoins-" + std::string(226, 'a'), {}, {}, ""},
        {"257 bytes",
         "arn:aws:sso:::instance/ssoins-" + std::string(227, 'a'),
         {},
         {},
         "s3.access_grants_directory.directory_arn must be an Identity Center instance ARN "
         "(arn:aws:sso:::instance/ssoins-…) of at most 256 bytes"},
        {"other prefix",
         "arn:aws:sso:::instance/ssoinx-1",
         {},
         {},
         "s3.access_grants_directory.directory_arn must be an Identity Center instance ARN "
         "(arn:aws:sso:::instance/ssoins-…) of at most 256 bytes"},
        {"user id not a UUID",
         directory_arn,
         {{"alice", iam_base + "user/alice"}},
         {},
         "s3.access_grants_directory.users key `alice` must be a UUID"},
        {"upper-case UUID",
         directory_arn,
         {{"8A2B5C6D-1E2F-4A3B-9C4D-5E6F7A8B9C0D", iam_base + "user/alice"}},
         {},
         ""},
        {"UUID without hyphens",
         directory_arn,
         {{"8a2b5c6d1e2f4a3b9c4d5e6f7a8b9c0d", iam_base + "user/alice"}},
         {},
         "s3.access_grants_directory.users key `8a2b5c6d1e2f4a3b9c4d5e6f7a8b9c0d` must be a "
         "UUID"},
        {"group id not a UUID",
         directory_arn,
         {},
         {{"team", none}},
         "s3.access_grants_directory.groups key `team` must be a UUID"},
        {"unknown member",
         directory_arn,
         {},
         {{group_id, {user_id}}},
         "s3.access_grants_directory.groups." + group_id + " member `" + user_id +
             "` must be a user id of s3.access_grants_directory.users"},
        {"mapped principal missing",
         directory_arn,
         {{user_id, iam_base + "user/gone"}},
         {{group_id, {user_id}}},
         ""},
    };
    // No user or role is created in this IAM, so the rows that map to user/alice pass without such
    // a user: make does not look the principals up.
    test_support::StoredIam stored;
    const IamHandle grants_iam = std::make_shared<iam::directory::AccessGrantsFace>(stored.open());
    for (const auto& each : cases) {
        EXPECT_EQ(outcome_line(
                      [&] {
                          LocalIdentityDirectory::make(grants_iam, each.arn, each.users,
                                                       each.groups);
                      },
                      {.form = "{message}", .code = "InvalidRequest", .status = 400}),
                  each.outcome)
            << each.name;
    }
}

}  // namespace
}  // namespace quoravin::services::s3control::grants
