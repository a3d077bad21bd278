/*
 * Checks access points at two levels: the rules for names, policies and scopes are called
 * directly, while the operations and the resolution of references run through a whole S3Control.
 * The fixtures build on one another: the first opens a control and offers short ways to call it,
 * the second adds an access point "pics" that is there before the test body runs. Both read a map
 * of buckets that stands in for S3, so a test makes a bucket appear or vanish by editing the map.
 * Failures are compared as one line of status, code and message, which pins the exact text a
 * client gets as well as which fault is met first.
 */
#include "services/s3control/access_points.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "models/base64.hpp"
#include "models/internal_headers.hpp"
#include "services/s3control/s3control.hpp"
#include "services/s3control/s3control_shared_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::s3control::access_points {
namespace {

using nlohmann::json;
using test_support::outcome_line;

// What creating "pics" under `test_account` in the default region of `call` must yield. It serves
// both as the expected ARN and as the resource in policies, so the account, the region and the
// name have to change together.
constexpr const char* pics_arn = "arn:aws:s3:us-east-1:000000000000:accesspoint/pics";

// Gives a refusal as, for example, "404 NoSuchBucket: The specified bucket does not exist". Code
// that also has to recognise success takes an empty line or one that begins with "ok" as no
// refusal.
std::string refusal_of(const std::function<void()>& call) {
    return outcome_line(call, {.form = "{status} {code}: {message}"});
}

// Holds one control for a single account. Its calls go by operation name and JSON input through
// `call_operation`, so the decoding of the input is tested along with the operation.
class AccessPointOperations : public ControlTest {
  protected:
    // Bucket name to region; a missing one is "NoSuchBucket".
    std::map<std::string, std::string> buckets{{"media", "us-east-1"},
                                               {"other", "us-east-1"},
                                               {"far", "eu-west-1"},
                                               {"dir--use1-az4--x-s3", "us-east-1"}};
    // Has to stay below `buckets`: members are initialised in declaration order and destroyed in
    // reverse, and `open` gives the control a lookup that reads the map.
    std::shared_ptr<S3Control> control = open();

    // Opens a control on the fixture's store and directory. A second call after `stop` therefore
    // acts as a restart on the same data. The ids and the bucket lookup are set before `start`, so
    // the control never runs without them.
    std::shared_ptr<S3Control> open() {
        auto log = test_change_log(directory.path());
        auto opened = std::make_shared<S3Control>(test_account, clock, "000000000000/s3control");
        // Sequential ids make aliases predictable, which lets a test compare a whole alias as a
        // literal. The sequence object is new on each opening.
        opened->with_ids(std::make_shared<ids::SequentialIds>())
            .with_buckets([this](const std::string& name) {
                // The map is read through `this` at the time of the call, not copied, so a bucket
                // that a test adds or erases later counts from the next lookup on.
                const auto found = buckets.find(name);
                if (found == buckets.end()) {
                    throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
                }
                return found->second;
            });
        opened->start(store, log);
        return opened;
    }

    // `region` is the region the call is made in, not a member of the input. It decides which
    // records the operation sees.
    json call(const std::string& operation, json input = json::object(),
              const std::string& region = "us-east-1") {
        return call_operation(*control, test_account, operation, std::move(input), region);
    }
    // The default `extra` is a null value, which is replaced by an empty object. The name and the
    // bucket are written last, so they win over members of the same name in `extra`.
    json create(const std::string& name, const std::string& bucket = "media", json extra = {}) {
        json input = extra.is_object() ? extra : json::object();
        input["Name"] = name;
        input["Bucket"] = bucket;
        return call("CreateAccessPoint", input);
    }
    // Counts the first member of the snapshot, which the tests take as the number of access
    // points. It spans the regions, where a listing shows one region at a time.
    std::size_t stored() const { return control->snapshot()->members[0].size(); }
};

TEST(AccessPointNames, FollowTheNameRule) {
    // The length limit is tried on both sides: 63 letters pass and 64 do not. The ending "--xa-s3"
    // switches to the looser rule, so "-a--xa-s3" passes although it begins with "-" and holds
    // "--". That rule still limits the characters, hence the refusals of "/", capitals and the
    // space.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abc", true},           {std::string(63, 'a'), true},
        {"ab", false},           {std::string(64, 'a'), false},
        {"my_ap", false},        {"a--b", false},
        {"abc-", false},         {"Abc", false},
        {"1abc", false},         {"x-s3alias", false},
        {"pics-s3alias", false}, {"pics--ol-s3", false},
        {"-a--xa-s3", true},     {"a--b--xa-s3", true},
        {"a/b--xa-s3", false},   {"AB--xa-s3", false},
        {"a b--xa-s3", false},
    };
    for (const auto& [name, accepted] : cases) {
        EXPECT_EQ(name_accepted(name), accepted) << name;
    }
}

TEST(AccessPointPolicies, AreValidatedAgainstTheirAccessPoint) {
    // Builds a document of one statement. Leaving out the principal is the sole difference when
    // `principal` is false, so that case fails for nothing else.
    const auto statement = [](const json& resource, bool principal = true) {
        json one{{"Effect", "Deny"}, {"Action", "s3:GetObject"}, {"Resource", resource}};
        if (principal) one["Principal"] = {{"AWS", "arn:aws:iam::000000000000:user/alice"}};
        return json{{"Version", "2012-10-17"}, {"Statement", {one}}}.dump();
    };
    const std::string ok = "ok";
    // The resource must be the ARN itself or lie under it plus "/object/"; sharing the first
    // characters is not enough, which is why the ARN followed by "x" is refused. In a list, the
    // number 7 beside a matching ARN does not cause a refusal. An empty statement list counts as
    // malformed, just like text that is not JSON.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {statement(std::string(pics_arn) + "/object/*"), ok},
        {statement(pics_arn), ok},
        {statement(json::array({pics_arn, 7})), ok},
        {statement("arn:aws:s3:us-east-1:000000000000:accesspoint/other/object/*"),
         "400 InvalidRequest: Policy resource must belong to the access point"},
        {statement(std::string(pics_arn) + "x"),
         "400 InvalidRequest: Policy resource must belong to the access point"},
        {statement(std::string(pics_arn) + "/object/*", false),
         "400 InvalidRequest: Resource policy requires a principal"},
        {"{", "400 InvalidRequest: Malformed access point policy"},
        {R"({"Statement":[]})", "400 InvalidRequest: Malformed access point policy"},
    };
    for (const auto& [policy, expected] : cases) {
        if (expected == ok) {
            EXPECT_NO_THROW(validate_policy(policy, pics_arn)) << policy;
        } else {
            EXPECT_EQ(refusal_of([&] { validate_policy(policy, pics_arn); }), expected) << policy;
        }
    }
}

TEST(AccessPointScopes, AreValidated) {
    // An empty expectation means the scope is accepted. The 255 bytes are a limit on the prefixes
    // together: one of 255 passes, while 200 and 56 make 256 and fail although each is short
    // enough alone. A repeated permission and an unsupported one share a message.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), ""},
        {{{"Prefixes", {std::string(255, 'p')}}, {"Permissions", {"GetObject", "ListBucket"}}}, ""},
        {{{"Prefixes", {std::string(200, 'p'), std::string(56, 'q')}}},
         "400 InvalidRequest: Scope prefixes exceed 255 bytes"},
        {nullptr, "400 InvalidRequest: Invalid access point scope"},
        {{{"Other", 1}}, "400 InvalidRequest: Invalid access point scope"},
        {{{"Prefixes", "logs/"}}, "400 InvalidRequest: Prefixes must be an array"},
        {{{"Prefixes", {1}}}, "400 InvalidRequest: Invalid prefix"},
        {{{"Permissions", "GetObject"}}, "400 InvalidRequest: Permissions must be an array"},
        {{{"Permissions", {1}}}, "400 InvalidRequest: Invalid scope permission"},
        {{{"Permissions", {"GetObject", "GetObject"}}},
         "400 InvalidRequest: Unsupported or repeated scope permission"},
        {{{"Permissions", {"PutBucketPolicy"}}},
         "400 InvalidRequest: Unsupported or repeated scope permission"},
    };
    for (const auto& [value, expected] : cases) {
        if (expected.empty()) {
            EXPECT_NO_THROW(scope(value)) << value;
        } else {
            EXPECT_EQ(refusal_of([&] { scope(value); }), expected) << value;
        }
    }
}

TEST_F(AccessPointOperations, CreateGetByNameOrArnAndSurviveARestart) {
    // Must come before the creation, since the creation date is the clock's time. The value is in
    // milliseconds, and its last three digits, 250, come back as the ".250" of the expected date.
    clock->set(clock::WallTime{std::chrono::milliseconds(1767052800250)});
    const auto created = create("pics");
    // The alias is the name, the id without its dashes and "-s3alias". The id ends in 1 because
    // this is the first creation of a newly opened control; a creation placed before it would
    // change the literal.
    const std::string alias = "pics-00000000000040008000000000000001-s3alias";
    EXPECT_EQ(created, (json{{"AccessPointArn", pics_arn}, {"Alias", alias}}));
    const auto by_name = call("GetAccessPoint", {{"Name", "pics"}});
    EXPECT_EQ(call("GetAccessPoint", {{"Name", pics_arn}}), by_name);
    EXPECT_EQ(by_name["NetworkOrigin"], "Internet");
    EXPECT_EQ(by_name["Bucket"], "media");
    EXPECT_EQ(by_name["BucketAccountId"], test_account);
    EXPECT_EQ(by_name["CreationDate"], "2025-12-30T00:00:00.250+00:00");
    EXPECT_EQ(by_name["Endpoints"], (json{{"ipv4", alias + ".s3.localhost"}}));
    EXPECT_EQ(by_name["PublicAccessBlockConfiguration"], default_block());
    // An unset scope is left out of the reply rather than given as null.
    EXPECT_FALSE(by_name.contains("Scope"));

    // An empty configuration is not the same as none. "pics" was created without one and got all
    // four switches on, whereas here each missing switch is stored as false.
    create("open", "media", {{"PublicAccessBlockConfiguration", json::object()}});
    const auto open_point = call("GetAccessPoint", {{"Name", "open"}});
    for (const auto& [name, on] : open_point["PublicAccessBlockConfiguration"].items()) {
        EXPECT_FALSE(on.get<bool>()) << name;
    }

    // The assignment below runs `open` before it lets go of the old control, so without this stop
    // two running controls would share the store and the log for a while.
    control->stop();
    control = open();
    EXPECT_EQ(call("GetAccessPoint", {{"Name", "pics"}}), by_name);
    // The region is part of a record's key: "us-east-1/pics" is not found by a call from
    // eu-west-1, even with the right name.
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPoint", {{"Name", "pics"}}, "eu-west-1");
              }),
              "404 NoSuchAccessPoint: The access point does not exist");
}

TEST_F(AccessPointOperations, BadCreationsStoreNothing) {
    // Gives the duplicate case a name that is already taken, and is the one record that may be
    // left at the end.
    create("pics");
    // Each input is refused for the fault its row names. The bad scope is tried on the directory
    // bucket because on "media" the refusal would be that a scope requires a directory bucket. The
    // second "pics" names another bucket and is still a duplicate, since the key is made of region
    // and name.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"Name", "ab"}, {"Bucket", "media"}}, "400 InvalidRequest: Invalid access point name"},
        {{{"Name", "my_ap"}, {"Bucket", "media"}}, "400 InvalidRequest: Invalid access point name"},
        {{{"Name", "a--b"}, {"Bucket", "media"}}, "400 InvalidRequest: Invalid access point name"},
        {{{"Name", "x-s3alias"}, {"Bucket", "media"}},
         "400 InvalidRequest: Invalid access point name"},
        {{{"Name", "vpc"}, {"Bucket", "media"}, {"VpcConfiguration", {{"VpcId", "v"}}}},
         "501 NotImplemented: VPC access points require a trusted network adapter"},
        {{{"Name", "far"}, {"Bucket", "far"}},
         "400 InvalidRequest: Access point region must match bucket"},
        {{{"Name", "gone"}, {"Bucket", "gone"}},
         "404 NoSuchBucket: The specified bucket does not exist"},
        {{{"Name", "acct"}, {"Bucket", "media"}, {"BucketAccountId", "111111111111"}},
         "403 AccessDenied: Access denied"},
        {{{"Name", "scoped"}, {"Bucket", "media"}, {"Scope", json::object()}},
         "400 InvalidRequest: Scope requires a directory bucket"},
        {{{"Name", "badscope"}, {"Bucket", "dir--use1-az4--x-s3"}, {"Scope", {{"X", 1}}}},
         "400 InvalidRequest: Invalid access point scope"},
        {{{"Name", "badtags"}, {"Bucket", "media"}, {"Tags", "t"}},
         "400 InvalidRequest: Tags must be an array"},
        {{{"Name", "pics"}, {"Bucket", "other"}},
         "409 AccessPointAlreadyExists: Access point already exists"},
        {{{"Bucket", "media"}}, "400 InvalidRequest: Missing Name"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(refusal_of([&] { call("CreateAccessPoint", input); }), expected) << input;
    }
    EXPECT_EQ(stored(), 1u);
    // The same name in another region is another access point.
    buckets["west"] = "eu-west-1";
    // The new bucket lies in eu-west-1 because an access point must be in its bucket's region. The
    // record goes under "eu-west-1/pics", beside "us-east-1/pics".
    EXPECT_EQ(call("CreateAccessPoint", {{"Name", "pics"}, {"Bucket", "west"}},
                   "eu-west-1")["AccessPointArn"],
              "arn:aws:s3:eu-west-1:000000000000:accesspoint/pics");
}

// The request layer decodes every member before the operation runs; a member's refusal waits
// until the operation reads it, so a call with several faults fails for the one met first.
TEST_F(AccessPointOperations, ACallWithSeveralFaultsIsRefusedForTheFirstTheOperationMeets) {
    create("pics");
    // A number is neither a list nor a text, so it is wrong for "Tags" as well as for "TagKeys".
    const json bad_tags = 5;
    // Read together, the creation rows fix the order of the checks: name, presence of the bucket,
    // region, public access block, scope, then tags. With the block, scope and tags all wrong, the
    // block is reported; once the block is dropped, the scope is. Where an operation works on an
    // existing record, finding it comes first, so "gone" gives the 404 even with a wrong scope or
    // no policy.
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"CreateAccessPoint",
         {{"Name", "Bad_Name"}, {"Tags", bad_tags}, {"PublicAccessBlockConfiguration", 1}},
         "400 InvalidRequest: Invalid access point name"},
        {"CreateAccessPoint",
         {{"Name", "good"}, {"Tags", bad_tags}, {"Scope", 1}},
         "400 InvalidRequest: Missing Bucket"},
        {"CreateAccessPoint",
         {{"Name", "good"}, {"Bucket", "far"}, {"Tags", bad_tags}, {"Scope", 1}},
         "400 InvalidRequest: Access point region must match bucket"},
        {"CreateAccessPoint",
         {{"Name", "good"},
          {"Bucket", "media"},
          {"PublicAccessBlockConfiguration", 1},
          {"Scope", 1},
          {"Tags", bad_tags}},
         "400 InvalidRequest: Invalid public access block"},
        {"CreateAccessPoint",
         {{"Name", "good"}, {"Bucket", "media"}, {"Scope", 1}, {"Tags", bad_tags}},
         "400 InvalidRequest: Scope requires a directory bucket"},
        {"TagResource",
         {{"ResourceArn", "arn:aws:s3:us-east-1:111111111111:accesspoint/pics"},
          {"Tags", bad_tags}},
         "403 AccessDenied: Access denied"},
        {"UntagResource", {{"TagKeys", bad_tags}}, "400 InvalidRequest: Missing ResourceArn"},
        {"PutAccessPointScope",
         {{"Name", "gone"}, {"Scope", 1}},
         "404 NoSuchAccessPoint: The access point does not exist"},
        {"PutAccessPointScope",
         {{"Name", "pics"}, {"Scope", 1}},
         "400 InvalidRequest: Scope requires a directory bucket"},
        {"PutAccessPointPolicy",
         {{"Name", "gone"}},
         "404 NoSuchAccessPoint: The access point does not exist"},
        {"PutAccessPointPolicy", {{"Name", "pics"}}, "400 InvalidRequest: Missing Policy"},
    };
    for (const auto& [operation, input, expected] : cases) {
        EXPECT_EQ(refusal_of([&] { call(operation, input); }), expected) << operation << input;
    }
    EXPECT_EQ(stored(), 1u);
}

TEST_F(AccessPointOperations, ListsInPagesBoundToTheirFilter) {
    // The fourth access point belongs to another bucket and sorts after the others. The filter
    // thus has a record to leave out at the very place where the last page ends.
    for (const auto* name : {"ap1", "bp2", "cp3"}) create(name);
    create("dp4", "other");
    std::vector<std::string> seen;
    json input{{"MaxResults", 1}, {"Bucket", "media"}};
    // The limit of five keeps a listing whose tokens never run out from looping forever. Three
    // pages are expected, one for each access point of "media".
    for (int page = 0; page < 5; ++page) {
        const auto reply = call("ListAccessPoints", input);
        ASSERT_EQ(reply["AccessPointList"].size(), 1u);
        seen.push_back(reply["AccessPointList"][0]["Name"]);
        // The third page must carry no token although "dp4" still follows in key order, because
        // the filter excludes it. A token there would lead to an empty fourth page and fail the
        // size check above.
        if (!reply.contains("NextToken")) break;
        input["NextToken"] = reply["NextToken"];
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ap1", "bp2", "cp3"}));
    EXPECT_EQ(call("ListAccessPoints")["AccessPointList"].size(), 4u);
    // Comparing the whole reply also shows that an empty listing carries no "NextToken".
    EXPECT_EQ(call("ListAccessPoints", {}, "eu-west-1"),
              (json{{"AccessPointList", json::array()}}));
    // The text "1" is not read as the number 1: the default page size applies and all four come
    // back.
    EXPECT_EQ(call("ListAccessPoints", {{"MaxResults", "1"}})["AccessPointList"].size(), 4u);

    const auto token =
        call("ListAccessPoints", {{"MaxResults", 1}, {"Bucket", "media"}})["NextToken"]
            .get<std::string>();
    // The two token messages mean different things. A token that can be read but was issued for
    // another filter, or used with none, belongs to another listing; one that cannot be read, such
    // as a good token with "=" added, is invalid. The region and the Object Lambda flag are bound
    // in the same way as the bucket.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"MaxResults", 0}}, "400 InvalidRequest: MaxResults must be 1 to 1000"},
        {{{"MaxResults", 1001}}, "400 InvalidRequest: MaxResults must be 1 to 1000"},
        {{{"NextToken", token}, {"Bucket", "other"}},
         "400 InvalidRequest: Continuation token belongs to another listing"},
        {{{"NextToken", token}},
         "400 InvalidRequest: Continuation token belongs to another listing"},
        {{{"NextToken", token + "="}, {"Bucket", "media"}},
         "400 InvalidRequest: Invalid continuation token"},
        {{{"NextToken", "!!"}}, "400 InvalidRequest: Invalid continuation token"},
    };
    for (const auto& [listing, expected] : cases) {
        EXPECT_EQ(refusal_of([&] { call("ListAccessPoints", listing); }), expected) << listing;
    }
}

// A token's position is sealed by its check: a hand-made token (the earlier form, bound to the
// same listing) or one whose key was edited does not resume a listing.
TEST_F(AccessPointOperations, RefusesTokensNotIssuedAsTheyStand) {
    for (const auto* name : {"ap1", "bp2", "cp3"}) create(name);
    const auto issued =
        call("ListAccessPoints", {{"MaxResults", 1}, {"Bucket", "media"}})["NextToken"]
            .get<std::string>();
    // A token is JSON in URL base64, and "at" holds the key to go on after. The edit moves it to
    // "us-east-1/bp2"; were that accepted, the listing would resume at "cp3" and skip "bp2".
    auto edited = json::parse(*models::base64::decode_url(issued));
    edited["at"] = "us-east-1/bp2";
    // This is the binding of the very listing being called, so the first token below is refused
    // for its form and not for a mismatch.
    const json binding{{"bucket", "media"}, {"ol", false}, {"region", "us-east-1"}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {models::base64::encode_url(json{{"binding", binding}, {"last", "us-east-1/ap1"}}.dump()),
         "400 InvalidRequest: Invalid continuation token"},
        {models::base64::encode_url(edited.dump()),
         "400 InvalidRequest: Continuation token belongs to another listing"},
    };
    for (const auto& [token, expected] : cases) {
        EXPECT_EQ(refusal_of([&] {
                      call("ListAccessPoints",
                           {{"MaxResults", 1}, {"Bucket", "media"}, {"NextToken", token}});
                  }),
                  expected)
            << token;
    }
}

TEST_F(AccessPointOperations, PoliciesScopesAndDeletion) {
    create("pics");
    // The two access points differ in whether they block public policies: "pics" has the default
    // block with all switches on, "open" has them all off, as the ones not named are stored as
    // false.
    create("open", "media", {{"PublicAccessBlockConfiguration", {{"BlockPublicPolicy", false}}}});
    create("dir", "dir--use1-az4--x-s3");
    // Allows reading the objects under `arn`. The principal decides whether the policy is public:
    // "*" makes it so, a named user does not.
    const auto policy_of = [](const std::string& arn, const json& principal) {
        return json{{"Statement",
                     {{{"Effect", "Allow"},
                       {"Principal", principal},
                       {"Action", "s3:GetObject"},
                       {"Resource", arn + "/object/*"}}}}}
            .dump();
    };
    const auto alice = json{{"AWS", "arn:aws:iam::000000000000:user/alice"}};
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPointPolicy", {{"Name", "pics"}});
              }),
              "404 NoSuchAccessPointPolicy: Access point policy does not exist");
    call("PutAccessPointPolicy", {{"Name", "pics"}, {"Policy", policy_of(pics_arn, alice)}});
    // The policy comes back as the text that was put, not rewritten.
    EXPECT_EQ(call("GetAccessPointPolicy", {{"Name", "pics"}})["Policy"],
              policy_of(pics_arn, alice));
    EXPECT_EQ(call("GetAccessPointPolicyStatus", {{"Name", "pics"}}),
              (json{{"PolicyStatus", {{"IsPublic", false}}}}));

    const auto open_arn = std::string("arn:aws:s3:us-east-1:000000000000:accesspoint/open");
    EXPECT_EQ(
        refusal_of([&] {
            call("PutAccessPointPolicy", {{"Name", "pics"}, {"Policy", policy_of(pics_arn, "*")}});
        }),
        "403 AccessDenied: Access denied");
    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointPolicy",
                       {{"Name", "pics"}, {"Policy", policy_of(open_arn, alice)}});
              }),
              "400 InvalidRequest: Policy resource must belong to the access point");
    // Accepted because neither the access point's own block nor the account's is on at this point.
    // The same call is refused further down, once the account's block is set.
    call("PutAccessPointPolicy", {{"Name", "open"}, {"Policy", policy_of(open_arn, "*")}});
    EXPECT_EQ(call("GetAccessPointPolicyStatus", {{"Name", "open"}}),
              (json{{"PolicyStatus", {{"IsPublic", true}}}}));
    call("DeleteAccessPointPolicy", {{"Name", "open"}});
    // The account's switch is enough by itself: the block of "open" is unchanged, yet the put that
    // worked before now fails. The setting stays on for the rest of the test, which puts no
    // further public policy.
    call("PutPublicAccessBlock",
         {{"PublicAccessBlockConfiguration", {{"BlockPublicPolicy", true}}}});
    EXPECT_EQ(
        refusal_of([&] {
            call("PutAccessPointPolicy", {{"Name", "open"}, {"Policy", policy_of(open_arn, "*")}});
        }),
        "403 AccessDenied: Access denied");
    // The first round drops the policy and the second finds none; both succeed, so a client may
    // repeat the deletion.
    for (int twice = 0; twice < 2; ++twice) call("DeleteAccessPointPolicy", {{"Name", "pics"}});

    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointScope", {{"Name", "pics"}, {"Scope", json::object()}});
              }),
              "400 InvalidRequest: Scope requires a directory bucket");
    // A missing "Scope" is reported as an invalid scope, not as a missing member, unlike a missing
    // "Policy". It is tried on "dir" because on "pics" the kind of bucket is refused first.
    EXPECT_EQ(refusal_of([&] {
                  call("PutAccessPointScope", {{"Name", "dir"}});
              }),
              "400 InvalidRequest: Invalid access point scope");
    const json logs{{"Prefixes", {"logs/"}}};
    call("PutAccessPointScope", {{"Name", "dir"}, {"Scope", logs}});
    EXPECT_EQ(call("GetAccessPointScope", {{"Name", "dir"}}), (json{{"Scope", logs}}));
    // Deleting a scope can be repeated like deleting a policy, while reading it afterwards is a
    // 404.
    for (int twice = 0; twice < 2; ++twice) call("DeleteAccessPointScope", {{"Name", "dir"}});
    EXPECT_EQ(refusal_of([&] {
                  call("GetAccessPointScope", {{"Name", "dir"}});
              }),
              "404 NoSuchAccessPointScope: Access point scope does not exist");

    // Deletes by ARN and then tries again by name. Both refer to the same record, and unlike a
    // policy or a scope, an access point that is gone cannot be deleted again.
    call("DeleteAccessPoint", {{"Name", pics_arn}});
    EXPECT_EQ(refusal_of([&] {
                  call("DeleteAccessPoint", {{"Name", "pics"}});
              }),
              "404 NoSuchAccessPoint: The access point does not exist");
    // "open" and "dir" remain.
    EXPECT_EQ(stored(), 2u);
}

TEST_F(AccessPointOperations, TagsNeedAnS3ArnOfTheAccount) {
    create("pics", "media", {{"Tags", {{{"Key", "team"}, {"Value", "a"}}}}});
    // Adds to the tags that are there: "team" from the creation is kept. The listing below gives
    // them in key order, so "env" comes before "team" although it was added later.
    call("TagResource", {{"ResourceArn", pics_arn}, {"Tags", {{{"Key", "env"}, {"Value", "b"}}}}});
    EXPECT_EQ(
        call("ListTagsForResource", {{"ResourceArn", pics_arn}}),
        (json{{"Tags", {{{"Key", "env"}, {"Value", "b"}}, {{"Key", "team"}, {"Value", "a"}}}}}));
    call("UntagResource", {{"ResourceArn", pics_arn}, {"TagKeys", {"team"}}});
    EXPECT_EQ(call("ListTagsForResource", {{"ResourceArn", pics_arn}})["Tags"].size(), 1u);
    // In turn another account, another service, a text that is no full ARN and an ARN cut off
    // before its account. The "Tags" sent along are invalid too, so the 403 shows that the ARN is
    // checked before the tags are looked at.
    for (const auto* arn : {"arn:aws:s3:us-east-1:111111111111:accesspoint/pics",
                            "arn:aws:sqs:us-east-1:000000000000:accesspoint/pics", "arn:none",
                            "arn:aws:s3:us-east-1"}) {
        EXPECT_EQ(refusal_of([&] {
                      call("TagResource", {{"ResourceArn", arn}, {"Tags", "not read"}});
                  }),
                  "403 AccessDenied: Access denied")
            << arn;
    }
}

class AccessPointResolutions : public AccessPointOperations {
  protected:
    std::string alias;
    // The fixture's members are initialised by the time this runs, so `create` has an open control
    // to call. Tests in this class therefore begin with one access point, on the bucket "media".
    void SetUp() override { alias = create("pics")["Alias"]; }
    // The bucket the reference resolves to, "none" for no value, or the refusal.
    std::string outcome(const std::string& reference) {
        // Starts as "none" and is overwritten when a bucket is found, so a reference that is not
        // about access points and a refused one stay apart. "pics" alone gives "none", for
        // example, while the ARN of a missing access point gives the 404 line.
        std::string out = "none";
        const auto refusal = refusal_of([&] {
            if (auto found = control->access_points().resolve(reference)) out = found->bucket;
        });
        return refusal.starts_with("ok") || refusal.empty() ? out : refusal;
    }
    // Writes a record straight into the state, past the checks of the operations. That allows
    // states `create` would not produce, such as two records with one alias, but the caller has to
    // supply the members that resolution reads.
    void put_record(Member member, const std::string& key, json record) {
        control->transact([&](S3Control::Transaction& change, const Book&) {
            change.put(member, key, models::s3control::record(std::move(record)));
            return json::object();
        });
    }
};

TEST_F(AccessPointResolutions, NameBucketsByAliasArnAndHost) {
    const std::string missing = "404 NoSuchAccessPoint: The access point does not exist";
    const std::string vhost = "pics-000000000000.s3-accesspoint.us-east-1.amazonaws.com";
    // A port and trailing dots are dropped from a host before it is compared. A reference in the
    // form of an alias or an access point ARN is a 404 when nothing matches. A plain name, an
    // address, a job's ARN or a host of another account or region gives no value instead, which
    // leaves it open to be something else.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {alias, "media"},
        {alias + ".s3.localhost:4566", "media"},
        {alias + ".s3.localhost..", "media"},
        {pics_arn, "media"},
        {vhost, "media"},
        {vhost + ":4566", "media"},
        {vhost + "..:4566", "media"},
        {"pics-111111111111.s3-accesspoint.us-east-1.amazonaws.com", "none"},
        {"pics-000000000000.s3-accesspoint.eu-west-1.amazonaws.com", "none"},
        {"pics", "none"},
        {"media", "none"},
        {"127.0.0.1:4566", "none"},
        {"gone-00000000000000000000000000000009-s3alias", missing},
        {"gone--ol-s3", missing},
        {"arn:aws:s3:us-east-1:000000000000:accesspoint/gone", missing},
        {"arn:aws:s3:us-east-1:000000000000:job/x", "none"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(outcome(reference), expected) << reference;
    }
    const auto found = control->access_points().resolve(alias);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "pics");
    EXPECT_EQ(found->arn, pics_arn);
    EXPECT_EQ(found->access_point_block, default_block());
    // These three are unset because "pics" was created with neither policy nor scope and is not an
    // Object Lambda access point.
    EXPECT_FALSE(found->policy || found->scope || found->configuration);

    // A bucket that went away is the bucket's own error; a deletion is seen at once.
    buckets.erase("media");
    // The alias still leads to the record; the error comes from the bucket lookup. Once the record
    // is deleted as well, the answer changes to the missing access point.
    EXPECT_EQ(outcome(alias), "404 NoSuchBucket: The specified bucket does not exist");
    call("DeleteAccessPoint", {{"Name", "pics"}});
    EXPECT_EQ(outcome(alias), missing);
}

TEST_F(AccessPointResolutions, NameBucketsByTheHostsSdksSendArnsToOnAnEndpointUrl) {
    // An access point whose name ends like an account id, so that its label has two such ends.
    create("pics-111111111111", "other");
    // The last twelve digits of the first label are the account and what stands before their "-"
    // is the name. So "pics-111111111111-000000000000" is the access point "pics-111111111111" of
    // this account, on "other", while "pics-111111111111" reads as "pics" of a foreign account and
    // gives none, although an access point of that whole name exists.
    const struct {
        const char* host;
        const char* region;
        const char* expected;
    } cases[] = {
        {"pics-000000000000.127.0.0.1:4566", "us-east-1", "media"},
        {"pics-000000000000.localhost.", "us-east-1", "media"},
        {"pics-000000000000.s3.localhost:4566", "us-east-1", "media"},
        {"pics-111111111111-000000000000.127.0.0.1", "us-east-1", "other"},
        // Only the account's own access points, in the region the request is signed for.
        {"pics-111111111111.127.0.0.1", "us-east-1", "none"},
        {"pics-000000000000.127.0.0.1", "eu-west-1", "none"},
        {"pics-000000000000.127.0.0.1", "", "none"},
        {"other-000000000000.127.0.0.1", "us-east-1", "none"},
        // No "<name>-<twelve digits>" label, or nothing after it.
        {"pics-00000000000.127.0.0.1", "us-east-1", "none"},
        {"pics-00000000000x.127.0.0.1", "us-east-1", "none"},
        {"pics000000000000.127.0.0.1", "us-east-1", "none"},
        {"-000000000000.127.0.0.1", "us-east-1", "none"},
        {"pics-000000000000", "us-east-1", "none"},
        {"pics-000000000000.:4566", "us-east-1", "none"},
        {"127.0.0.1:4566", "us-east-1", "none"},
        // The AWS host names of access points are read as they are, never as this form.
        {"pics-000000000000.s3-accesspoint.eu-west-1.amazonaws.com", "us-east-1", "none"},
    };
    for (const auto& c : cases) {
        std::string out = "none";
        const auto refusal = refusal_of([&] {
            if (auto found = control->access_points().resolve_endpoint_host(c.host, c.region))
                out = found->bucket;
        });
        // The "||" binds tighter than "?:", so both forms of success select `out` and anything
        // else shows the refusal.
        EXPECT_EQ(refusal.starts_with("ok") || refusal.empty() ? out : refusal, c.expected)
            << c.host << " " << c.region;
    }
}

TEST_F(AccessPointResolutions, TheFirstRecordInScanOrderWins) {
    // Another access point with the same alias under a later key, and an Object Lambda access
    // point with it too: the access point that sorts first wins.
    put_record(Member::access_points, "us-east-1/zz",
               {{"Name", "zz"},
                {"Region", "us-east-1"},
                {"Bucket", "other"},
                {"Alias", alias},
                {"AccessPointArn", "arn:aws:s3:us-east-1:000000000000:accesspoint/zz"}});
    // Its key sorts before "us-east-1/pics", yet it does not win: the access points are searched
    // before the Object Lambda ones. The alias sits in an object under "Value" here, where an
    // access point holds it as plain text.
    put_record(Member::object_lambda, "us-east-1/aa",
               {{"Name", "aa"},
                {"Region", "us-east-1"},
                {"ObjectLambdaAccessPointArn",
                 "arn:aws:s3-object-lambda:us-east-1:000000000000:accesspoint/aa"},
                {"Alias", {{"Value", alias}}},
                {"Configuration", {{"SupportingAccessPoint", "zz"}}}});
    // Two access points hold the alias, and "us-east-1/pics" sorts before "us-east-1/zz". Deleting
    // the winner hands the alias to the next in order.
    EXPECT_EQ(control->access_points().resolve(alias)->name, "pics");
    call("DeleteAccessPoint", {{"Name", "pics"}});
    EXPECT_EQ(control->access_points().resolve(alias)->name, "zz");
    call("DeleteAccessPoint", {{"Name", "zz"}});
    // Only the Object Lambda access point is left, and its supporting access point is gone.
    EXPECT_EQ(outcome(alias), "404 NoSuchAccessPoint: The access point does not exist");
}

TEST_F(AccessPointResolutions, ChecksScopeBlockAndPolicy) {
    const auto alice = std::string("arn:aws:iam::000000000000:user/alice");
    const auto request_of = [&](bool anonymous, const std::string& principal = "") {
        models::s3control::DataRequest request;
        request.anonymous = anonymous;
        if (!principal.empty()) request.principal = principal;
        return request;
    };
    // `check` judges the resolution it is given, so the cases below can change the scope, policy
    // and block on copies without storing anything.
    const auto check = [&](const models::s3control::AccessPointResolution& point,
                           const models::s3control::DataRequest& request, const std::string& key,
                           const std::string& action) {
        return refusal_of([&] { control->access_points().check(request, point, key, action); });
    };
    const std::string denied = "403 AccessDenied: Access denied";
    auto point = *control->access_points().resolve(alias);
    const auto signed_request = request_of(false, alice);
    const auto anonymous = request_of(true);
    // The line that an admitted request gives, whatever its wording. Later checks compare with it,
    // which would prove nothing if it were itself the denial, hence the assertion that follows.
    const auto passes = check(point, signed_request, "k", "s3:GetObject");
    ASSERT_NE(passes, denied);

    // Scope.
    auto scoped = point;
    // Both halves of the scope must fit: the key has to begin with a prefix and the operation has
    // to be listed. What stands before the ":" of the action does not matter, so
    // "s3-outposts:GetObject" passes like "s3:GetObject".
    scoped.scope = json{{"Prefixes", {"logs/"}}, {"Permissions", {"GetObject"}}};
    EXPECT_EQ(check(scoped, signed_request, "logs/a", "s3:GetObject"), passes);
    EXPECT_EQ(check(scoped, signed_request, "logs/a", "s3-outposts:GetObject"), passes);
    EXPECT_EQ(check(scoped, signed_request, "data/x", "s3:GetObject"), denied);
    EXPECT_EQ(check(scoped, signed_request, "", "s3:ListBucket"), denied);
    EXPECT_EQ(check(scoped, signed_request, "logs/a", "s3:PutObject"), denied);
    // The empty prefix matches any key, the empty one of a bucket listing included. Without
    // "Permissions" the operation is not limited, so "s3:ListBucket" passes now.
    scoped.scope = json{{"Prefixes", {""}}};
    EXPECT_EQ(check(scoped, signed_request, "", "s3:ListBucket"), passes);

    // Anonymous × block × policy × decision.
    const auto policy = [&](const std::string& effect, const json& principal) {
        return json{{"Statement",
                     {{{"Effect", effect},
                       {"Principal", principal},
                       {"Action", "s3:GetObject"},
                       {"Resource", std::string(pics_arn) + "/object/*"}}}}}
            .dump();
    };
    struct Case {
        std::string label;
        std::optional<std::string> policy;
        bool restrict_public;
        bool anonymous;
        bool admitted;
    };
    // An anonymous request needs a policy that allows it and a block that does not restrict public
    // buckets. A signed one is turned away here by an explicit denial alone: with no policy, or
    // one that names another user, it passes this check.
    const std::vector<Case> cases = {
        {"signed, no policy", std::nullopt, true, false, true},
        {"anonymous, no policy", std::nullopt, false, true, false},
        {"anonymous, allowed, unrestricted", policy("Allow", "*"), false, true, true},
        {"anonymous, allowed, restricted", policy("Allow", "*"), true, true, false},
        {"anonymous, policy of another", policy("Allow", {{"AWS", alice}}), false, true, false},
        {"signed, denied", policy("Deny", {{"AWS", alice}}), false, false, false},
        {"signed, not mentioned", policy("Allow", {{"AWS", "arn:aws:iam::000000000000:user/bob"}}),
         false, false, true},
    };
    for (const auto& one : cases) {
        // A copy for each case, so that the policy and block of one do not carry over into the
        // next.
        auto through = point;
        through.policy = one.policy;
        through.access_point_block = {{"RestrictPublicBuckets", one.restrict_public}};
        const auto got =
            check(through, one.anonymous ? anonymous : signed_request, "k", "s3:GetObject");
        EXPECT_EQ(got != denied, one.admitted) << one.label << ": " << got;
    }
    // The account's switch restricts too.
    call("PutPublicAccessBlock",
         {{"PublicAccessBlockConfiguration", {{"RestrictPublicBuckets", true}}}});
    // This repeats the admitted case "anonymous, allowed, unrestricted" with the access point's
    // own switch off, so the denial can only come from the account. `point` was resolved before
    // that setting was stored, which shows that the account's block is read during the check.
    auto open_point = point;
    open_point.policy = policy("Allow", "*");
    open_point.access_point_block = json::object();
    EXPECT_EQ(check(open_point, anonymous, "k", "s3:GetObject"), denied);
}

TEST_F(AccessPointResolutions, AuthorizationSwapsTheBucketPolicyForTheAccessPoints) {
    std::vector<std::string> asked;
    models::s3control::DataRequest request;
    // Plays the bucket's side of authorization: it notes the resource it is asked about and
    // answers with a policy marked "bucket" and one context key, so the assertions can tell where
    // each part of the result comes from.
    request.bucket_side = [&](const std::string& resource) {
        asked.push_back(resource);
        return models::authorization::ResourceAuthorization{{{"bucket", "{}"}},
                                                            {{"s3:prefix", {"x"}}}};
    };
    const auto policy = json{{"Statement",
                              {{{"Effect", "Deny"},
                                {"Principal", {{"AWS", "arn:aws:iam::000000000000:user/alice"}}},
                                {"Action", "s3:GetObject"},
                                {"Resource", std::string(pics_arn) + "/object/*"}}}}}
                            .dump();
    call("PutAccessPointPolicy", {{"Name", "pics"}, {"Policy", policy}});
    // The object's ARN under the access point is turned into the one under its bucket before the
    // bucket's side is asked: "/object/a/b" becomes "media/a/b", with the slash inside the key
    // kept.
    const auto through = control->access_points().authorization(
        request, "s3:GetObject", std::string(pics_arn) + "/object/a/b");
    EXPECT_EQ(asked.back(), "arn:aws:s3:::media/a/b");
    // The bucket's policy is replaced and not joined by the access point's, whose source is its
    // ARN. The context is merged instead: "s3:prefix" from the bucket's side survives beside the
    // added access point key.
    ASSERT_EQ(through.policies.size(), 1u);
    EXPECT_EQ(through.policies[0].source, pics_arn);
    EXPECT_EQ(through.policies[0].document, policy);
    EXPECT_EQ(through.context.at("s3:DataAccessPointArn"), std::vector<std::string>{pics_arn});
    EXPECT_EQ(through.context.at("s3:prefix"), std::vector<std::string>{"x"});

    // Now the resource is the bucket's own and the request merely says which access point it came
    // through. The bucket's policy then stays, and the access point shows in the context alone.
    request.access_point = pics_arn;
    const auto bucket =
        control->access_points().authorization(request, "s3:GetObject", "arn:aws:s3:::media/a");
    ASSERT_EQ(bucket.policies.size(), 1u);
    EXPECT_EQ(bucket.policies[0].source, "bucket");
    EXPECT_EQ(bucket.context.at("s3:DataAccessPointAccount"),
              std::vector<std::string>{test_account});
    call("DeleteAccessPoint", {{"Name", "pics"}});
    // A request that came through a deleted access point is refused; it does not fall back to the
    // bucket's policy.
    EXPECT_EQ(refusal_of([&] {
                  control->access_points().authorization(request, "s3:GetObject",
                                                         "arn:aws:s3:::media/a");
              }),
              "404 NoSuchAccessPoint: The access point does not exist");
}

}  // namespace
}  // namespace quoravin::services::s3control::access_points
