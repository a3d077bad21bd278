/*
 * Checks which targets a request is decided on and what the decision comes to, from the lookup of
 * rows through `evaluate_request` to the refusal or pass of `authorize_request`. The fixture opens
 * a stored IAM directory with a user and a group, and the tests feed it calls built by `query` and
 * `json_call`. Tests that need the descriptors' rows make the shipped rules known first and pass
 * what `known()` gave before back to `make_known` at the end. One test decides while an IAM save
 * is held in its flush, and the last one covers the action map and its parameter readers without a
 * directory.
 */
#include "services/iam/authentication/authorization.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "models/query.hpp"
#include "routes/actions/action_map.hpp"
#include "routes/gateway/call_facts.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/principals/component.hpp"
#include "test_support/error_of.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/service_request.hpp"
#include "test_support/shipped_services.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::authentication::authorization {
namespace {

using models::authorization::TargetDecision;
using models::endpoint::PermissionTarget;
namespace actions = routes::actions;

constexpr const char* account = "123456789012";
// The root caller has an empty user name; where an action falls back to the caller itself, this
// ARN is the expected resource.
const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};

// A call of the query protocol: the Action and its parameters travel in a form body. An empty body
// gives a call that names no operation at all, which several tests rely on.
AwsRequest query(std::string service, std::string body) {
    auto out = test_support::service_request(std::move(service));
    out.headers["content-type"] = "application/x-www-form-urlencoded";
    out.body = std::move(body);
    return out;
}

// A call that names its operation in the target header. The target is passed on as it stands, with
// a prefix such as `DynamoDB_20120810.` or bare.
AwsRequest json_call(std::string service, std::string target, std::string body) {
    auto out = test_support::service_request(std::move(service));
    out.headers["x-amz-target"] = std::move(target);
    out.body = std::move(body);
    return out;
}

// The targets of a request as a decision names them: its service's rows', else IAM's own rows'.
std::optional<Targets> targets(const directory::Iam& iam, const AwsRequest& request,
                               const VerifiedIdentity& caller) {
    // An IAM call comes back as parsed members, because its ARNs are read from stored records and
    // need the directory; the targets of other services are final as `add_targets` leaves them.
    // Refusals leave this helper as a thrown `AwsError`.
    models::call_facts::CallFacts facts;
    routes::gateway::add_targets(facts, request, iam.account());
    if (facts.iam) return iam_targets(iam, *facts.iam, caller);
    return facts.targets;
}

// IAM ARNs have no region, hence the double colon: `user/alice` gives
// `arn:aws:iam::123456789012:user/alice`.
std::string arn(const std::string& rest) {
    return "arn:aws:iam::" + std::string(account) + ":" + rest;
}

// Targets named by the test, and a resource hook that can fail for one resource.
class Targeted final : public models::endpoint::Endpoint {
  public:
    // The hook compares each resource with `failing`, so the empty default fails none of the
    // targets used here, all of which name a resource.
    Targeted(Targets targets, std::string failing = {})
        : targets_(std::move(targets)), failing_(std::move(failing)) {}
    // The same list whatever the request, so a test can pair a call of one service with a target
    // of another and let the call matter for the condition keys it yields.
    std::optional<Targets> permission_targets(const AwsRequest&) const override { return targets_; }
    services::policy::ResourceAuthorization authorization(
        const AwsRequest&, std::string_view, std::string_view resource) const override {
        // Thrown and not turned into a verdict: the decision is expected to end with this error
        // instead of an outcome.
        if (resource == failing_) throw AwsError("ResourceBroken", "hook failed", 500);
        return {};
    }
    AwsResponse respond(AwsRequest) const override { return {}; }

  private:
    Targets targets_;
    std::string failing_;
};

class Authorization : public ::testing::Test {
  protected:
    // Both get the path "/", so their ARNs are `user/alice` and `group/devs` with nothing in
    // between. A test that needs alice allowed puts a policy on her itself.
    Authorization() {
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().create_principal("group", "devs", "/", {}, std::nullopt);
    }
    // Must stay declared before `iam`: members are initialised in declaration order and `iam` is
    // opened from this one. It is also destroyed after the test's own reference to the directory.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST_F(Authorization, BuiltInTablesOfStsKmsCloudTrailAndIam) {
    // KMS says in its descriptor that it decides its calls itself, STS which of its calls need no
    // decision; RDS brings its rows through its descriptor.
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    const VerifiedIdentity alice{"alice", arn("user/alice"), "AKIAALICE"};
    // The values that are not plain copies: `ghost` is not stored, so path `/team/` and the name
    // make `user/team/ghost`, while alice gets the ARN on her record. A provider URL whose path is
    // just `/` ends at the host, `/a/b` is kept, and `/a/../b` comes down to `/b` beside a
    // lower-case host. The RDS call asks for `Orders` and is decided on `orders`.
    const struct {
        const char* name;
        AwsRequest request;
        VerifiedIdentity caller;
        // Empty when a table covers the call yet wants no decision, as for `AssumeRole`; a call
        // that is not covered throws instead.
        Targets expected;
    } cases[] = {
        {"assume role", query("sts", "Action=AssumeRole"), root, {}},
        {"caller identity", query("sts", "Action=GetCallerIdentity"), alice, {}},
        {"kms", json_call("kms", "TrentService.Encrypt", "{}"), root, {}},
        {"lookup",
         json_call("cloudtrail", "CloudTrail_20131101.LookupEvents", "{}"),
         root,
         {{"cloudtrail:LookupEvents", "*"}}},
        {"membership: user then group",
         query("iam", "Action=AddUserToGroup&UserName=alice&GroupName=devs"),
         root,
         {{"iam:AddUserToGroup", arn("user/alice")}, {"iam:AddUserToGroup", arn("group/devs")}}},
        {"own user, root", query("iam", "Action=GetUser"), root, {{"iam:GetUser", root.arn}}},
        {"own user, IAM user",
         query("iam", "Action=GetUser"),
         alice,
         {{"iam:GetUser", arn("user/alice")}}},
        {"missing user falls back to path and name",
         query("iam", "Action=GetUser&UserName=ghost&Path=/team/"),
         root,
         {{"iam:GetUser", arn("user/team/ghost")}}},
        {"listing", query("iam", "Action=ListUsers"), alice, {{"iam:ListUsers", "*"}}},
        {"created policy",
         query("iam", "Action=CreatePolicy&Path=/team/&PolicyName=P"),
         root,
         {{"iam:CreatePolicy", arn("policy/team/P")}}},
        {"policy ARN",
         query("iam", "Action=GetPolicy&PolicyArn=arn:aws:iam::aws:policy/X"),
         root,
         {{"iam:GetPolicy", "arn:aws:iam::aws:policy/X"}}},
        {"provider with bare host",
         query("iam", "Action=CreateOpenIDConnectProvider&Url=https://idp.example.com/"),
         root,
         {{"iam:CreateOpenIDConnectProvider", arn("oidc-provider/idp.example.com")}}},
        {"provider with path",
         query("iam", "Action=CreateOpenIDConnectProvider&Url=https://idp.example.com/a/b"),
         root,
         {{"iam:CreateOpenIDConnectProvider", arn("oidc-provider/idp.example.com/a/b")}}},
        {"RDS by the instance the service finds",
         query("rds", "Action=DescribeDBInstances&DBInstanceIdentifier=Orders"),
         alice,
         {{"rds:DescribeDBInstances", "arn:aws:rds:us-east-1:123456789012:db:orders"}}},
        {"provider named as its ARN is",
         query("iam", "Action=CreateOpenIDConnectProvider&Url=https://IdP.Example.COM/a/../b"),
         root,
         {{"iam:CreateOpenIDConnectProvider", arn("oidc-provider/idp.example.com/b")}}},
    };
    for (const auto& c : cases) {
        // All cases fail on the same source line, so the trace is what tells which one it was.
        SCOPED_TRACE(c.name);
        // The expected list is wrapped so that an empty one matches an empty list of targets and
        // not an absent one.
        EXPECT_EQ(targets(*iam, c.request, c.caller), std::optional<Targets>(c.expected));
    }
    // The known rules are not part of the fixture, so this test has to put them back itself. The
    // loop uses EXPECT and not ASSERT, which would return at the first failed case and skip this
    // line.
    models::service::make_known(before);
}

// The key actions target the user they act on: the named user, else the caller itself; for
// GetAccessKeyLastUsed the key's owner, whatever else the request names.
TEST_F(Authorization, AccessKeyActionsTargetTheirUser) {
    const VerifiedIdentity alice{"alice", arn("user/alice"), "AKIAALICE"};
    // The id comes from the service, so the cases below splice it into their bodies.
    const auto key = iam->credentials().create_access_key("alice").at("id").get<std::string>();
    // `UpdateAccessKey` names alice's key but no user, and is still decided on the caller, root:
    // the key's owner is looked up for `GetAccessKeyLastUsed` alone. There `ghost` would first
    // give `user/ghost`, and the owner's ARN then replaces it.
    const struct {
        const char* name;
        std::string body;
        VerifiedIdentity caller;
        Targets expected;
    } cases[] = {
        {"own keys", "Action=ListAccessKeys", alice, {{"iam:ListAccessKeys", arn("user/alice")}}},
        {"root names the user",
         "Action=CreateAccessKey&UserName=alice",
         root,
         {{"iam:CreateAccessKey", arn("user/alice")}}},
        {"status change without a user",
         "Action=UpdateAccessKey&AccessKeyId=" + key,
         root,
         {{"iam:UpdateAccessKey", root.arn}}},
        {"last use: the owner only",
         "Action=GetAccessKeyLastUsed&UserName=ghost&AccessKeyId=" + key,
         root,
         {{"iam:GetAccessKeyLastUsed", arn("user/alice")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targets(*iam, query("iam", c.body), c.caller),
                  std::optional<Targets>(c.expected));
    }
}

// The caller is root throughout and no verdict is asked for, so no case can fail for want of a
// permission: each refusal comes from the lookup of targets itself.
TEST_F(Authorization, WhatTheTablesRefuse) {
    // STS brings its rows through its descriptor, so the services' rules are made known.
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    // The code tells the kinds of refusal apart. An action or key that is not covered gives
    // `AccessDenied`, and a covered action without a member its row needs gives
    // `MissingParameter`. In the instance profile case neither `p` nor `r` exists; the profile
    // falls back to a built ARN, so `NoSuchEntity` is about the role. Names match whole:
    // `ListUser` is not `ListUsers`.
    const struct {
        const char* name;
        AwsRequest request;
        const char* code;
    } cases[] = {
        {"other STS action", query("sts", "Action=GetSessionToken"), "AccessDenied"},
        {"STS without action", query("sts", ""), "MissingParameter"},
        {"other CloudTrail operation", json_call("cloudtrail", "X.CreateTrail", "{}"),
         "AccessDenied"},
        {"IAM action off the list", query("iam", "Action=ListUser"), "AccessDenied"},
        {"policy without name", query("iam", "Action=CreatePolicy"), "MissingParameter"},
        {"provider URL without host", query("iam", "Action=CreateOpenIDConnectProvider&Url=nohost"),
         "AccessDenied"},
        {"instance profile of a missing role",
         query("iam", "Action=AddRoleToInstanceProfile&InstanceProfileName=p&RoleName=r"),
         "NoSuchEntity"},
        {"unknown access key", query("iam", "Action=GetAccessKeyLastUsed&AccessKeyId=AKIAX"),
         "AccessDenied"},
        {"service without a table", query("elasticache", "Action=DescribeCacheClusters"),
         "AccessDenied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because the code of the error is compared, which `EXPECT_THROW` cannot
        // do.
        try {
            targets(*iam, c.request, root);
            ADD_FAILURE() << "not refused";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, c.code);
        }
    }
    models::service::make_known(before);
}

TEST_F(Authorization, UnmappedRequestsCarryTheirCandidateAndAreDenied) {
    const models::endpoint::Endpoint* plain = nullptr;
    // Overrides nothing but `respond`, so the targets and the resource hook are the base class's
    // and the outcome rests on the request and the tables.
    class Plain final : public models::endpoint::Endpoint {
        AwsResponse respond(AwsRequest) const override { return {}; }
    } endpoint;
    plain = &endpoint;
    // The candidate's prefix is the descriptor's where it differs from the signing name, so the
    // services' rules are made known as at start.
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    const struct {
        AwsRequest request;
        const char* candidate;
    } cases[] = {
        {query("elasticache", "Action=DescribeCacheClusters"), "elasticache:DescribeCacheClusters"},
        {json_call("email", "SimpleEmailService_v2.SendEmail", "{}"), "ses:SendEmail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        // Evaluating an unmapped request does not throw: it reports no targets and the action the
        // request seems to ask for. Turning that into a refusal is left to `authorize_request`,
        // which refuses root as well.
        const auto outcome = routes::gateway::evaluate_request(*iam, c.request, root, *plain);
        EXPECT_TRUE(outcome.targets.empty());
        EXPECT_EQ(outcome.candidate_action, std::optional<std::string>(c.candidate));
        EXPECT_THROW(routes::gateway::authorize_request(*iam, c.request, root, *plain), AwsError);
    }
    // An operation that a service naming its operations in the call does not serve (by any of
    // its readings) is not decided: its endpoint answers it as unserved, to the root too.
    const AwsRequest unserved_calls[] = {
        query("iam", "Action=ListUser"),
        json_call("api.ecr", "AmazonEC2ContainerRegistry_V20150921.InitiateLayerUpload", "{}"),
        json_call("kinesis", "Kinesis_20131202.PutRecord", "{}"),
        json_call("sqs", "AmazonSQS.SendMessageLater", "{}"),
    };
    for (const auto& request : unserved_calls) {
        SCOPED_TRACE(request.body.str());
        const auto outcome = routes::gateway::evaluate_request(*iam, request, root, *plain);
        EXPECT_TRUE(outcome.targets.empty());
        // The absent candidate is what sets these calls apart from the unmapped ones above. Both
        // have no targets, but these are let through so that the endpoint can give its own answer.
        EXPECT_FALSE(outcome.candidate_action);
        EXPECT_NO_THROW(routes::gateway::authorize_request(*iam, request, root, *plain));
    }
    // Any reading that names a served operation is decided on it: here the Action pair that
    // follows an unserved one, and the target of a call also carrying an unserved Action.
    for (const auto& request :
         {query("iam", "Action=ListUser&Action=ListUsers"),
          json_call("kinesis", "Kinesis_20131202.ListStreams", "{}")}) {
        SCOPED_TRACE(request.body.str());
        // One served reading is enough: `Action=ListUser` alone is unserved above, and the second
        // pair `Action=ListUsers` changes that.
        EXPECT_FALSE(routes::gateway::unserved(request));
    }
    // An empty list from a table needs no decision: allowed.
    EXPECT_NO_THROW(
        routes::gateway::authorize_request(*iam, query("sts", "Action=AssumeRole"), root, *plain));
    models::service::make_known(before);
}

TEST_F(Authorization, ContextKeysReachTheConditions) {
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    // The tag is set on the stored user, not sent with the call, and is what
    // `aws:PrincipalTag/team` is compared with.
    iam->principals().tag_user("alice", {{"team", "blue"}});
    // Allowed only with the caller's tag, name and region and the request's tag.
    iam->principals().put_principal_policy("user", "alice", "tagged", R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":"iam:TagUser","Resource":"*","Condition":{
          "StringEquals":{"aws:PrincipalTag/team":"blue","aws:username":"alice",
                          "aws:RequestedRegion":"us-east-1","aws:RequestTag/env":"dev",
                          "aws:PrincipalAccount":"123456789012"},
          "ForAllValues:StringEquals":{"aws:TagKeys":["env"]}}}]})");
    const VerifiedIdentity alice{"alice", arn("user/alice"), "AKIAALICE"};
    // With the target fixed, the three bodies below differ in nothing but their tags.
    const Targeted endpoint(Targets{{"iam:TagUser", arn("user/alice")}});
    auto decision = [&](const std::string& body) {
        // The endpoint names one target, so index 0 is the whole decision; `at` throws if the list
        // is empty instead of reading past it.
        return routes::gateway::evaluate_request(*iam, query("iam", body), alice, endpoint)
            .targets.at(0)
            .decision;
    };
    EXPECT_EQ(decision("Action=TagUser&Tags.member.1.Key=env&Tags.member.1.Value=dev"),
              Verdict::Allowed);
    // `prod` does not equal the policy's `dev`, and as alice has no other statement the result is
    // an implicit deny and not an explicit one.
    EXPECT_EQ(decision("Action=TagUser&Tags.member.1.Key=env&Tags.member.1.Value=prod"),
              Verdict::ImplicitDeny);
    // A member without a Value is no request tag.
    EXPECT_EQ(decision("Action=TagUser&Tags.member.1.Key=env"), Verdict::ImplicitDeny);
    models::service::make_known(before);
}

// The request's tags are those its service decodes and sets, whatever else the parameters say.
TEST_F(Authorization, RequestTagsAreTheTagsItsServiceDecodes) {
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    // Allowed takes a tag `env` with the value `dev` and no other tag key, so a verdict shows both
    // whether a tag was read and whether an extra one was.
    iam->principals().put_principal_policy("user", "alice", "tagged",
                                           R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":"iam:TagUser","Resource":"*","Condition":{
          "StringEquals":{"aws:RequestTag/env":"dev"},
          "ForAllValues:StringEquals":{"aws:TagKeys":["env"]}}}]})");
    const VerifiedIdentity alice{"alice", arn("user/alice"), "AKIAALICE"};
    // The target stays `iam:TagUser` whichever service is called, so one policy serves all cases
    // and the verdict turns on how each service's tags are decoded.
    const Targeted endpoint(Targets{{"iam:TagUser", arn("user/alice")}});
    // Sets the query string's parameters and leaves the body alone. The request is taken by value
    // and returned, so a case can wrap a call in place.
    auto with_query = [](AwsRequest request, const char* query) {
        request.query = models::query::decode_form(query);
        return request;
    };
    // In the SNS and ELBv2 cases `env=dev` satisfies the first condition, but `admin` counts as a
    // tag with empty text, so the keys are `env` and `admin` and `ForAllValues` fails. Were the
    // tag without a Value dropped, as it is for IAM, the same call would be allowed. IAM's own
    // case shows that the index `01` is read as a list number too.
    const struct {
        const char* name;
        AwsRequest request;
        Verdict expected;
    } cases[] = {
        {"SNS sets a Value-less tag to the empty text",
         query("sns",
               "Action=TagResource&Tags.member.1.Key=env&Tags.member.1.Value=dev"
               "&Tags.member.2.Key=admin"),
         Verdict::ImplicitDeny},
        {"ELBv2 too",
         query("elasticloadbalancing",
               "Action=AddTags&Tags.member.1.Key=env&Tags.member.1.Value=dev&Tags.member.2.Key="
               "admin"),
         Verdict::ImplicitDeny},
        {"RDS reads the Tags.Tag.N its clients send",
         query("rds", "Action=AddTagsToResource&Tags.Tag.1.Key=env&Tags.Tag.1.Value=dev"),
         Verdict::Allowed},
        {"RDS reads a form body whatever its type",
         [&] {
             // Built in a lambda called on the spot, because the header has to be changed after
             // `query` has set it.
             auto request =
                 query("rds", "Action=AddTagsToResource&Tags.Tag.1.Key=env&Tags.Tag.1.Value=dev");
             // The body still holds the tag pairs though its type no longer says form; `Allowed`
             // is possible only if they are read all the same.
             request.headers["content-type"] = "text/plain";
             return request;
         }(),
         Verdict::Allowed},
        {"a JSON call's query string is none of its tags",
         with_query(json_call("dynamodb", "DynamoDB_20120810.TagResource", "{}"),
                    "Tags.1.Key=env&Tags.1.Value=dev"),
         Verdict::ImplicitDeny},
        {"IAM's own",
         query("iam", "Action=TagUser&Tags.member.01.Key=env&Tags.member.01.Value=dev"),
         Verdict::Allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routes::gateway::evaluate_request(*iam, c.request, alice, endpoint)
                      .targets.at(0)
                      .decision,
                  c.expected);
    }
    // IAM's own keys come from IAM's calls alone.
    iam->principals().put_principal_policy("user", "alice", "tagged",
                                           R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":"iam:TagUser","Resource":"*","Condition":{
          "StringEquals":{"iam:PolicyARN":"arn:aws:iam::aws:policy/ReadOnlyAccess"}}}]})");
    // Both calls get the same `PolicyArn` parameter in their query string; the service called is
    // what makes the difference between the verdicts.
    const auto named = [&](AwsRequest request) {
        return routes::gateway::evaluate_request(
                   *iam,
                   with_query(std::move(request),
                              "PolicyArn=arn:aws:iam::aws:policy/ReadOnlyAccess"),
                   alice, endpoint)
            .targets.at(0)
            .decision;
    };
    EXPECT_EQ(named(query("iam", "Action=TagUser")), Verdict::Allowed);
    EXPECT_EQ(named(json_call("dynamodb", "DynamoDB_20120810.TagResource", "{}")),
              Verdict::ImplicitDeny);
    models::service::make_known(before);
}

TEST_F(Authorization, APassedRoleGoesToTheServiceItsOperationsActingRowNames) {
    // The grant holds for any role but just one receiving service, so the verdict shows which
    // service the role was taken to be passed to.
    iam->principals().put_principal_policy("user", "alice", "pass",
                                           R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":"iam:PassRole","Resource":"*","Condition":{
          "StringEquals":{"iam:PassedToService":"s3.amazonaws.com"}}}]})");
    const VerifiedIdentity alice{"alice", arn("user/alice"), "AKIAALICE"};
    const Targeted endpoint(Targets{{"iam:PassRole", arn("role/r")}});
    auto decision = [&](const char* service, std::string_view operation) {
        auto request = query(service, "");
        // Set by hand, since the empty body names no operation from which a row could be found.
        request.operation = std::make_shared<models::request::Operation>(operation, false, false);
        return routes::gateway::evaluate_request(*iam, request, alice, endpoint)
            .targets.at(0)
            .decision;
    };
    EXPECT_EQ(decision("s3", "PutBucketReplication"), Verdict::Allowed);
    // Same action and same role as above, but the role is not passed to `s3.amazonaws.com`, so the
    // one statement alice has does not apply.
    EXPECT_EQ(decision("lambda", "CreateFunction"), Verdict::ImplicitDeny);
    // An operation without a row passes the role to no named service.
    EXPECT_EQ(decision("s3", "PutObject"), Verdict::ImplicitDeny);
}

// Most services name their operation only in the call: the row is found by the operation the
// registry names, in every protocol.
TEST_F(Authorization, APassedRoleGoesToItsServiceWhereTheOperationIsNamedInTheCall) {
    // With two values listed, matching either one is enough: the instance profile call has to
    // yield the EC2 service and the state machine call the Step Functions one.
    iam->principals().put_principal_policy("user", "alice", "pass",
                                           R"({"Version":"2012-10-17","Statement":[
        {"Effect":"Allow","Action":"iam:PassRole","Resource":"*","Condition":{
          "StringEquals":{"iam:PassedToService":["ec2.amazonaws.com","states.amazonaws.com"]}}}]})");
    const VerifiedIdentity alice{"alice", arn("user/alice"), "AKIAALICE"};
    const Targeted endpoint(Targets{{"iam:PassRole", arn("role/r")}});
    // Unlike the test above, no operation is set on the request; it has to be worked out from the
    // Action parameter or the target header.
    auto decision = [&](const AwsRequest& request) {
        return routes::gateway::evaluate_request(*iam, request, alice, endpoint)
            .targets.at(0)
            .decision;
    };
    EXPECT_EQ(decision(query("iam", "Action=AddRoleToInstanceProfile&RoleName=r")),
              Verdict::Allowed);
    EXPECT_EQ(decision(json_call("states", "AWSStepFunctions.CreateStateMachine", "{}")),
              Verdict::Allowed);
    // The target `x` names no operation with a row, so the call yields neither of the two services
    // the policy lists.
    EXPECT_EQ(decision(json_call("lambda", "x", "{}")), Verdict::ImplicitDeny);
}

TEST_F(Authorization, TheRootIsAllowedAndAFailingHookEndsTheDecision) {
    // Two targets, to show that each gets its own verdict in the order the endpoint named them.
    // Root is allowed on both without holding a policy.
    const Targeted two(Targets{{"sqs:SendMessage", "a"}, {"sqs:SendMessage", "b"}});
    const auto outcome = routes::gateway::evaluate_request(*iam, query("sqs", ""), root, two);
    EXPECT_EQ(outcome.targets,
              (std::vector<TargetDecision>{{"sqs:SendMessage", "a", Verdict::Allowed},
                                           {"sqs:SendMessage", "b", Verdict::Allowed}}));
    // The hook fails on the second target, after the first has gone through, and the error still
    // ends the whole evaluation: no partial outcome is returned.
    const Targeted failing(Targets{{"sqs:SendMessage", "a"}, {"sqs:SendMessage", "b"}}, "b");
    EXPECT_THROW(routes::gateway::evaluate_request(*iam, query("sqs", ""), root, failing),
                 AwsError);
    // An empty list from the endpoint is refused, even to root, whereas the empty list that the
    // STS table gives for `AssumeRole` lets the call pass.
    const Targeted empty(Targets{});
    try {
        routes::gateway::evaluate_request(*iam, query("sqs", ""), root, empty);
        ADD_FAILURE() << "not refused";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "No authorization target");
    }
}

// Authentication and the decision read the installed state: while a change is held inside its
// flush they complete, and see the state as it was before the change.
TEST(AuthorizationDuringSave, DecidesWhileAnIamSaveIsHeldAtAGate) {
    test_support::StoredIam stored;
    const auto files = std::make_shared<test_support::FailingLogFiles>();
    // Set before `open`, so that the directory is opened on these files and its saves can be held;
    // the test keeps its own reference to steer them.
    stored.files = files;
    const auto iam = stored.open();
    iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    iam->principals().put_principal_policy(
        "user", "alice", "get",
        R"({"Version":"2012-10-17","Statement":{"Effect":"Allow","Action":"iam:GetUser","Resource":"*"}})");
    const auto key = iam->credentials().create_access_key("alice").at("id").get<std::string>();
    const VerifiedIdentity alice{"alice", arn("user/alice"), key};
    const Targeted endpoint(Targets{{"iam:GetUser", arn("user/alice")}});
    // Used twice, during the held save and after it, so both verdicts come from the same request
    // and caller. `decision()` gives one verdict for the whole outcome, not one per target.
    const auto decide = [&] {
        return routes::gateway::evaluate_request(*iam, query("iam", "Action=GetUser"), alice,
                                                 endpoint)
            .decision();
    };

    // Comes after the set-up, whose own saves would otherwise be held on this thread with nobody
    // left to release them.
    files->hold();
    // The deletion needs a thread of its own because it stays blocked in its flush until
    // `release`.
    std::thread writer([&] { iam->principals().delete_principal_policy("user", "alice", "get"); });
    // Without this wait the checks could run before the deletion had reached its flush, and would
    // then show nothing about a save in progress.
    files->await_held();
    // Stays empty if the decision is never reached, so that a failure before it cannot pass for a
    // verdict.
    std::optional<Verdict> during;
    bool key_found = false;
    std::string failure;
    // Anything thrown here is kept as text. Leaving the test with `writer` still joinable would
    // end the whole process, so the release and the join below must be reached.
    try {
        key_found = iam->credentials().access_key_identity(key).has_value();
        during = decide();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Has to come before the join, which would otherwise wait for a thread that is still held.
    files->release();
    writer.join();

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(key_found);
    EXPECT_EQ(during, std::optional<Verdict>(Verdict::Allowed));
    // After the join the deletion is complete: the policy that allowed the call is gone and the
    // same question now ends in an implicit deny.
    EXPECT_EQ(decide(), Verdict::ImplicitDeny);
}

TEST(ActionMap, OperationInputAndCoverage) {
    const std::string account_id = account;
    const actions::ActionMap map(account_id);
    // S3's rows come with its descriptor; IAM's own rows are not the map's.
    const auto& before = models::service::known();
    test_support::know_shipped_services();
    auto listing = query("s3", "");
    // This call has no Action parameter to go by: a GET that names no bucket maps to the listing
    // of all buckets.
    listing.method = "GET";
    const auto mapped = map.targets(listing);
    EXPECT_EQ(mapped.kind, actions::Mapping::Kind::Mapped);
    EXPECT_EQ(mapped.targets, (Targets{{"s3:ListAllMyBuckets", "*"}}));
    EXPECT_EQ(map.targets(query("iam", "Action=ListUsers")).kind,
              actions::Mapping::Kind::NotHandled);
    models::service::make_known(before);
    // The operation is what follows the dot in the target; the bare `PutItem` below, without a
    // dot, is taken whole. A form call names it in Action, and one without Action has no
    // operation, not an empty one.
    EXPECT_EQ(actions::operation(json_call("dynamodb", "DynamoDB_20120810.PutItem", "{}")),
              std::optional<std::string>("PutItem"));
    EXPECT_EQ(actions::operation(json_call("dynamodb", "PutItem", "{}")),
              std::optional<std::string>("PutItem"));
    EXPECT_EQ(actions::operation(query("sqs", "Action=SendMessage")),
              std::optional<std::string>("SendMessage"));
    EXPECT_EQ(actions::operation(query("sqs", "QueueUrl=q")), std::nullopt);

    // A parameter given twice reads as its first value.
    const auto form = actions::Input::of(query("sqs", "QueueUrl=first&QueueUrl=second"), false);
    EXPECT_EQ(form.text("QueueUrl"), std::optional<std::string>("first"));
    // An item of a numbered list means what its service's decoding makes of it: rules that ask
    // for one by its spelling fail, whatever the call holds.
    const auto listed = actions::Input::of(
        query("sqs", "Attribute.1.Name=RedrivePolicy&Attribute.1.Value=x&Tags.member.2.Key=k"),
        false);
    // It is the shape of the name asked for that fails, not its absence: `Attribute.1.Name` is in
    // the call and `Tag.+3` is not, and both throw. A leading zero or a plus sign does not get a
    // spelling past the check.
    for (const auto* spelt :
         {"Attribute.1.Name", "Attribute.01.Value", "Tags.member.2.Key", "Tag.+3"}) {
        SCOPED_TRACE(spelt);
        EXPECT_EQ(test_support::error_of([&] { listed.text(spelt); }).code, "InternalFailure");
    }
    EXPECT_TRUE(listed.object().empty());
    // The body is valid JSON but an array. It reads as an object without members and raises no
    // error by itself; `required` then throws for the member it cannot find.
    const auto body = actions::Input::of(json_call("dynamodb", "X.GetItem", "[1]"), true);
    EXPECT_TRUE(body.object().empty());
    EXPECT_THROW(body.required("TableName"), AwsError);

    // A bare name is completed with the scope's region and account and the given resource prefix.
    // Text that starts as an ARN comes back unchanged, even `arn:x`, which has none of the further
    // fields.
    const actions::Scope scope{"eu-west-1", account_id};
    EXPECT_EQ(scope.name_or_arn("dynamodb", "table/", "Music"),
              "arn:aws:dynamodb:eu-west-1:123456789012:table/Music");
    EXPECT_EQ(scope.name_or_arn("dynamodb", "table/", "arn:x"), "arn:x");
}

}  // namespace
}  // namespace quoravin::services::iam::authentication::authorization
