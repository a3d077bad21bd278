/*
 * Tests how a caller's stored session changes policy decisions, and which ids, ARNs and
 * attribution it yields. The fixture plants a role and seals sessions for it directly into the
 * catalog, with whatever session policies and bindings a case needs. For evaluate_identity the
 * principal's policies travel in the request, whereas the tests of refused_everywhere must store
 * them in IAM, where that judgment finds them. Directory sessions also need a validator, which
 * their tests supply with one that accepts any binding. Most tests are tables whose rows get their
 * own access key from a counter.
 */
#include <gtest/gtest.h>

#include "services/iam/authentication/authorization.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/iam/sessions/store.hpp"
#include "test_support/iam_sessions.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::sessions {
namespace {

using authentication::VerifiedIdentity;
using nlohmann::json;
using services::policy::Decision;
using services::policy::EvaluationRequest;
using namespace std::chrono_literals;

// Gives a policy of one statement on resource "*". The arguments are pasted into the JSON without
// escaping, so they must not contain quotes.
std::string policy(const char* effect, const char* action) {
    return std::string(R"({"Version":"2012-10-17","Statement":[{"Effect":")") + effect +
           R"(","Action":")" + action + R"(","Resource":"*"}]})";
}

class IdentityTest : public ::testing::Test {
  protected:
    // Every session the fixture stores names this role as its issuer, so the role has to exist
    // before a test body runs.
    IdentityTest() {
        session_tests::plant_builder(*iam);
    }

    // Stores a session of the role "builder" under `key` and gives its caller.
    VerifiedIdentity session_caller(const std::string& key, std::vector<std::string> policies,
                                    std::optional<json> grant = std::nullopt,
                                    std::optional<json> directory = std::nullopt) {
        // The key doubles as the session name: "ASIACI" gives the user id "AROABUILDER:ASIACI" and
        // an assumed-role ARN ending in builder/ASIACI.
        RoleSession session;
        session.key = key;
        session.secret = "s";
        session.token = "t";
        session.arn = "arn:aws:sts::123456789012:assumed-role/builder/" + key;
        session.role_arn = "arn:aws:iam::123456789012:role/builder";
        session.role_id = "AROABUILDER";
        session.user_id = "AROABUILDER:" + key;
        session.expires = stored.clock->now() + 1h;
        session.policies = std::move(policies);
        session.grant_binding = std::move(grant);
        session.directory_binding = std::move(directory);
        // Directory sessions are stored without an issue time; the others get the clock's current
        // time, which the attribution test sees again as the creation date.
        if (!session.directory_binding) session.issued = stored.clock->now();
        session.workload =
            models::workload::WorkloadBinding{models::workload::WorkloadKind::Lambda,
                                              "arn:aws:lambda:us-east-1:123456789012:function:f"};
        // The session is sealed before the transaction, which then only has to store the result.
        // The two texts are the messages for a full store and for a key already in use, so a test
        // must not reuse a key.
        const auto sealed = seal(*iam->protector(), session);
        iam->catalog().transact([&](catalog::IamState& state) {
            store(state, *iam->clock(), sealed, {"full", "taken"});
        });
        // The user name stays empty, because a session's caller is recognized by its access key.
        return VerifiedIdentity{"", session.arn, key};
    }

    // The policies given here play the role's part in the decision. evaluate_identity takes them
    // from the request and does not look up those of the planted role, so a case controls both
    // sides.
    EvaluationRequest request(std::vector<std::string> identity) const {
        EvaluationRequest out;
        out.action = "sqs:SendMessage";
        out.resource = "arn:aws:sqs:us-east-1:123456789012:q";
        for (std::size_t i = 0; i < identity.size(); ++i) {
            out.identity_policies.emplace_back("role/" + std::to_string(i), identity[i]);
        }
        return out;
    }

    // Declared before `iam`, since the directory is opened from it.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST_F(IdentityTest, SessionPoliciesNarrowWhatTheRoleAllows) {
    const auto allow = policy("Allow", "sqs:*");
    const auto deny = policy("Deny", "sqs:SendMessage");
    const auto other = policy("Allow", "s3:*");
    // No session is stored under this key, so the decision of the request's own policies is
    // returned unchanged.
    const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};
    // Both sides must allow, and an explicit deny on either side wins. With a silent role and an
    // allowing session the base decision is already an implicit deny, and the session cannot raise
    // it.
    const struct {
        const char* name;
        std::vector<std::string> role;
        std::optional<std::vector<std::string>> session;  // none: the root, without a session
        Decision expected;
    } cases[] = {
        {"root, allowed", {allow}, std::nullopt, Decision::Allowed},
        {"root, nothing", {}, std::nullopt, Decision::ImplicitDeny},
        {"no session policies", {allow}, std::vector<std::string>{}, Decision::Allowed},
        {"both allow", {allow}, std::vector{allow}, Decision::Allowed},
        {"session allows other things", {allow}, std::vector{other}, Decision::ImplicitDeny},
        {"session denies", {allow}, std::vector{allow, deny}, Decision::ExplicitDeny},
        {"role denies", {deny}, std::vector{allow}, Decision::ExplicitDeny},
        {"role silent", {}, std::vector{allow}, Decision::ImplicitDeny},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter advances just for cases with a session. The two root cases use no number, so
        // "no session policies" is stored as ASIA0 and "both allow" as ASIA1, the keys the checks
        // after the loop rely on.
        const auto caller =
            c.session ? session_caller("ASIA" + std::to_string(n++), *c.session) : root;
        EXPECT_EQ(iam->sessions().evaluate_identity(caller, request(c.role)).decision, c.expected)
            << c.name;
    }

    // An access-grant session names its instance in the context; without a grant validator the
    // session itself is refused.
    const auto granted = session_caller("ASIAGRANT", {}, json{{"instance_arn", "arn:i"}});
    EXPECT_THROW(iam->sessions().evaluate_identity(granted, request({allow})), AwsError);
    // ASIA1 carries a session policy, so its requests need the extra decision; ASIA0 has an empty
    // list and no grant, and AKIAROOT has no session at all.
    EXPECT_TRUE(iam->sessions().requires_session_authorization("ASIA1"));
    EXPECT_FALSE(iam->sessions().requires_session_authorization("ASIA0"));
    EXPECT_FALSE(iam->sessions().requires_session_authorization("AKIAROOT"));
}

// A statement of its own: effect, then the members after it ("Action":…,"Resource":…).
std::string with_members(const char* effect, const std::string& members) {
    // The members follow the comma after the effect, so they must not be empty, and they must not
    // end in a comma.
    return std::string(R"({"Version":"2012-10-17","Statement":[{"Effect":")") + effect + "\"," +
           members + "}]}";
}

TEST_F(IdentityTest, CallersAllowedNowhereAreRefusedWhateverTheResource) {
    using models::authorization::Verdict;
    const auto all = policy("Allow", "*");
    const auto queues = policy("Allow", "sqs:*");
    const auto buckets = policy("Allow", "s3:*");
    const auto deny_all = policy("Deny", "*");
    // A fragment without a trailing comma, to be placed last in a statement. Whether the condition
    // holds depends on the request, so neither an allow nor a deny carrying it may settle the
    // verdict beforehand.
    const auto on_condition = R"("Condition":{"StringEquals":{"aws:username":"nobody"}})";
    // Each row asks whether a caller can be refused for "sqs" before the action and resource are
    // known. An empty expectation means that it cannot, and the normal decision must follow. An
    // allow that might match one queue action is enough for that, while a deny counts only if it
    // covers the whole service without condition or resource limits.
    const struct {
        const char* name;
        std::vector<std::string> identity;
        std::optional<std::string> boundary;
        // A role session's policies; none: a user's call.
        std::optional<std::vector<std::string>> session;
        // True when a resource's own policy could still allow the call. That lifts an implicit
        // deny of the caller's policies or boundary, but not an explicit deny and not the limits
        // of a session.
        bool resource_policies;
        std::optional<Verdict> expected;
    } cases[] = {
        {"its service's actions allowed", {queues}, {}, {}, false, {}},
        {"one action allowed", {policy("Allow", "sqs:SendMessage")}, {}, {}, false, {}},
        {"a pattern across the colon", {policy("Allow", "s?s*Send*")}, {}, {}, false, {}},
        {"allowed on a condition",
         {with_members("Allow", R"("Action":"*","Resource":"*",)" + std::string(on_condition))},
         {},
         {},
         false,
         {}},
        {"allowed one resource",
         {with_members("Allow", R"("Action":"sqs:*","Resource":"arn:q")")},
         {},
         {},
         false,
         {}},
        {"all but another service's",
         {with_members("Allow", R"("NotAction":"s3:*","Resource":"*")")},
         {},
         {},
         false,
         {}},
        {"a variable may name any action",
         {policy("Allow", "${aws:username}:*")},
         {},
         {},
         false,
         {}},
        {"only another service's", {buckets}, {}, {}, false, Verdict::ImplicitDeny},
        {"only another service's, a queue's policy may allow", {buckets}, {}, {}, true, {}},
        {"a prefix that stops short",
         {policy("Allow", "sqsx:*")},
         {},
         {},
         false,
         Verdict::ImplicitDeny},
        {"all but its service's",
         {with_members("Allow", R"("NotAction":"SQS:*","Resource":"*")")},
         {},
         {},
         false,
         Verdict::ImplicitDeny},
        {"no policy", {}, {}, {}, false, Verdict::ImplicitDeny},
        {"everything denied", {all, deny_all}, {}, {}, true, Verdict::ExplicitDeny},
        {"its service denied, in any case",
         {all, policy("Deny", "SQS:*")},
         {},
         {},
         true,
         Verdict::ExplicitDeny},
        {"all but another service's denied",
         {all, with_members("Deny", R"("NotAction":["s3:*","ec2:*"],"Resource":"*")")},
         {},
         {},
         true,
         Verdict::ExplicitDeny},
        {"one action denied", {all, policy("Deny", "sqs:SendMessage")}, {}, {}, true, {}},
        {"denied on a condition",
         {all, with_members("Deny", R"("Action":"*","Resource":"*",)" + std::string(on_condition))},
         {},
         {},
         true,
         {}},
        {"denied on one resource",
         {all, with_members("Deny", R"("Action":"*","Resource":"arn:q")")},
         {},
         {},
         true,
         {}},
        {"denied but one resource",
         {all, with_members("Deny", R"("Action":"*","NotResource":"arn:q")")},
         {},
         {},
         true,
         {}},
        {"denied all but its service's",
         {all, with_members("Deny", R"("NotAction":"sqs:Send*","Resource":"*")")},
         {},
         {},
         true,
         {}},
        {"a boundary of another service's", {all}, buckets, {}, false, Verdict::ImplicitDeny},
        {"a boundary of another service's, a queue's policy may allow",
         {all},
         buckets,
         {},
         true,
         {}},
        {"a boundary that denies all", {all}, deny_all, {}, true, Verdict::ExplicitDeny},
        {"a session of its service's", {all}, {}, std::vector{queues}, true, {}},
        // Session policies narrow what a resource's policy allows too.
        {"a session of another service's",
         {all},
         {},
         std::vector{buckets},
         true,
         Verdict::ImplicitDeny},
        {"a session that denies all",
         {all},
         {},
         std::vector{all, deny_all},
         true,
         Verdict::ExplicitDeny},
        {"a session of a role that may do nothing",
         {},
         {},
         std::vector{all},
         false,
         Verdict::ImplicitDeny},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The one name serves as user name, as part of the boundary policy's name and as part of
        // the access key, which keeps the rows apart in the shared directory.
        const auto name = "u" + std::to_string(n++);
        VerifiedIdentity caller;
        if (c.session) {
            std::map<std::string, std::string> inline_policies;
            for (std::size_t i = 0; i < c.identity.size(); ++i) {
                inline_policies["p" + std::to_string(i)] = c.identity[i];
            }
            // Plants the role again with this row's policies as inline policies. They have to be
            // in IAM here, because refused_everywhere is given a caller and no policies.
            session_tests::plant_builder(*iam, "", std::move(inline_policies));
            caller = session_caller("ASIA" + name, *c.session);
        } else {
            std::optional<std::string> boundary;
            if (c.boundary) {
                // The boundary is created first, since the user refers to it by the ARN that
                // creation returns.
                boundary = iam->policies().create_policy({"b" + name, "/", *c.boundary}).arn;
            }
            const auto made = iam->principals().create_principal("user", name, "/", {}, boundary);
            for (std::size_t i = 0; i < c.identity.size(); ++i) {
                iam->principals().put_principal_policy("user", name, "p" + std::to_string(i),
                                                       c.identity[i]);
            }
            caller = VerifiedIdentity{name, made["arn"], "AKIA" + name};
        }
        // The caller is judged with nothing but the service name and the flag; no action or
        // resource is passed.
        EXPECT_EQ(authentication::authorization::refused_everywhere(*iam, caller, "sqs",
                                                                    c.resource_policies),
                  c.expected)
            << c.name;
    }

    // The root may do everything; a caller that does not resolve is left to the decision.
    const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};
    // The root has no stored policies, yet the absence of an allow must not count as a refusal.
    EXPECT_EQ(authentication::authorization::refused_everywhere(*iam, root, "sqs", false),
              std::nullopt);
    const VerifiedIdentity gone{"gone", "arn:aws:iam::123456789012:user/gone", "AKIAGONE"};
    // The user does not exist, and the answer is no verdict rather than an error, so the later
    // decision reports the problem.
    EXPECT_EQ(authentication::authorization::refused_everywhere(*iam, gone, "sqs", false),
              std::nullopt);

    // The directory keeps its judgment only while nothing in IAM changes.
    const auto made = iam->principals().create_principal("user", "later", "/", {}, std::nullopt);
    const VerifiedIdentity later{"later", made["arn"], "AKIALATER"};
    // Asked twice on purpose: the repeated question must give the same verdict while IAM is
    // unchanged.
    EXPECT_EQ(iam->refused_everywhere(later, "sqs", false), Verdict::ImplicitDeny);
    EXPECT_EQ(iam->refused_everywhere(later, "sqs", false), Verdict::ImplicitDeny);
    iam->principals().put_principal_policy("user", "later", "queues", queues);
    // The new policy allows queue actions, so the earlier implicit deny must no longer be returned
    // after the write.
    EXPECT_EQ(iam->refused_everywhere(later, "sqs", false), std::nullopt);
    EXPECT_EQ(iam->refused_everywhere(later, "sqs", true), std::nullopt);
    iam->principals().put_principal_policy("user", "later", "none", deny_all);
    // Both policies are now attached, and the deny on "*" outweighs the allow on queues, even
    // where a resource policy might allow.
    EXPECT_EQ(iam->refused_everywhere(later, "sqs", true), Verdict::ExplicitDeny);
}

TEST_F(IdentityTest, UserIdAndGoverningArnFollowTheCaller) {
    const VerifiedIdentity root{"", "arn:aws:iam::123456789012:root", "AKIAROOT"};
    // With neither a session nor a user name, the account id serves as the unique id.
    EXPECT_EQ(iam->sessions().identity_user_id(root), "123456789012");
    EXPECT_EQ(iam->sessions().identity_policy_arn(root), root.arn);

    const auto alice = iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
    const VerifiedIdentity user{"alice", alice["arn"], "AKIAALICE"};
    // The id comes from the catalog entry of the user, not from anything the identity carries.
    EXPECT_EQ(iam->sessions().identity_user_id(user), alice["id"]);
    EXPECT_TRUE(iam->sessions().identity_user_id(user).starts_with("AIDA"));
    EXPECT_EQ(iam->sessions().identity_policy_arn(user), user.arn);
    const VerifiedIdentity gone{"bob", "arn:aws:iam::123456789012:user/bob", "AKIABOB"};
    // The name is well formed but no such user is stored, so the lookup throws instead of falling
    // back to the account id.
    EXPECT_THROW(iam->sessions().identity_user_id(gone), AwsError);

    const auto caller = session_caller("ASIACI", {});
    EXPECT_EQ(iam->sessions().identity_user_id(caller), "AROABUILDER:ASIACI");
    // Policies are governed by the role, so the answer is the role's ARN and not the assumed-role
    // ARN held in the caller's identity.
    EXPECT_EQ(iam->sessions().identity_policy_arn(caller),
              "arn:aws:iam::123456789012:role/builder");
}

TEST_F(IdentityTest, AttributionDescribesTheIssuerAndWorkload) {
    session_caller("ASIACI", {});
    const auto attribution = iam->sessions().session_attribution("ASIACI");
    ASSERT_TRUE(attribution);
    // The outer principal id is that of the session, role id plus session name, while the issuer's
    // is the bare role id. The creation date is the issue time the fixture took from the test
    // clock.
    EXPECT_EQ(attribution->identity, (json{{"principalId", "AROABUILDER:ASIACI"},
                                           {"sessionContext",
                                            {{"sessionIssuer",
                                              {{"type", "Role"},
                                               {"principalId", "AROABUILDER"},
                                               {"arn", "arn:aws:iam::123456789012:role/builder"},
                                               {"accountId", "123456789012"},
                                               {"userName", "builder"}}},
                                             {"attributes",
                                              {{"mfaAuthenticated", "false"},
                                               {"creationDate", "2026-03-14T15:09:26.250Z"}}}}}}));
    EXPECT_EQ(
        attribution->workload,
        (json{{"kind", "lambda"}, {"arn", "arn:aws:lambda:us-east-1:123456789012:function:f"}}));
    // A key without a stored session gives no attribution rather than an empty one.
    EXPECT_FALSE(iam->sessions().session_attribution("AKIAROOT"));
    // Only the role is erased. The session remains stored, but without its issuer it gets no
    // attribution.
    iam->catalog().transact([](catalog::IamState& state) { state.roles.erase("builder"); });
    EXPECT_FALSE(iam->sessions().session_attribution("ASIACI"));
}

// Accepts every binding and returns no resource policies, so whether CreateSession is allowed
// rests on the policies that the test gives. The one context value is merged into the context of
// that check.
class OpenDirectory : public invocation::DirectorySessionValidator {
  public:
    void validate(const json&) const override {}
    services::policy::ResourceAuthorization authorization(const json&) const override {
        return {{}, {{"s3express:SessionMode", {"ReadWrite"}}}};
    }
};

TEST_F(IdentityTest, DirectorySessionsAreDecidedByTheirScope) {
    iam->sessions().set_directory_session_validator(std::make_shared<OpenDirectory>());
    // The role needs this in each case that should pass, because a directory session is first
    // tested for whether its issuer may still create it.
    const auto create = policy("Allow", "s3express:CreateSession");
    const auto scope = policy("Allow", "sqs:*");
    // The bucket ARN is the resource of that CreateSession check; the requests of this test
    // concern a queue instead, so they are decided by the scope.
    const json binding = {{"caller_arn", "arn:aws:iam::123456789012:root"},
                          {"caller_id", "123456789012"},
                          {"bucket_arn", "arn:aws:s3express:us-east-1:123456789012:bucket/b"}};
    auto with_issuer = [&](json issuer) {
        auto out = binding;
        out["issuer_policies"] = std::move(issuer);
        return out;
    };
    // In the first row the role allows nothing but CreateSession, and sqs:SendMessage is allowed
    // by the scope alone. An issuer policy that allows just sqs:* fails the CreateSession check
    // before the scope is looked at. Issuer policies that are not a list are passed over, so that
    // row has the same outcome as having none.
    const struct {
        const char* name;
        json binding;
        std::vector<std::string> scope;
        std::vector<std::string> role;
        Decision expected;
    } cases[] = {
        {"scope allows", binding, {scope}, {create}, Decision::Allowed},
        {"empty scope", binding, {}, {create}, Decision::ImplicitDeny},
        {"issuer may no longer create", binding, {scope}, {}, Decision::ImplicitDeny},
        {"issuer policies allow",
         with_issuer(json::array({create})),
         {scope},
         {create},
         Decision::Allowed},
        {"issuer policies refuse",
         with_issuer(json::array({scope})),
         {scope},
         {create},
         Decision::ImplicitDeny},
        {"issuer policies not a list",
         with_issuer(json::object()),
         {scope},
         {create},
         Decision::Allowed},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto caller =
            session_caller("ASIADIR" + std::to_string(n++), c.scope, std::nullopt, c.binding);
        EXPECT_EQ(iam->sessions().evaluate_identity(caller, request(c.role)).decision, c.expected)
            << c.name;
    }
    // The role allows CreateSession, so the decision gets as far as reading the issuer policies.
    // There the number 7 raises an error, although the policy before it would allow the call.
    const auto odd =
        session_caller("ASIAODD", {scope}, std::nullopt, with_issuer(json::array({create, 7})));
    try {
        iam->sessions().evaluate_identity(odd, request({create}));
        FAIL() << "an issuer policy that is not text was accepted";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Invalid directory issuer policy");
    }
    // ASIADIR0 is the session of the first row and is still stored, yet a directory session has no
    // attribution.
    EXPECT_FALSE(iam->sessions().session_attribution("ASIADIR0"));
}

TEST_F(IdentityTest, DirectoryControlOperationsAreTheIssuersOwnRequests) {
    iam->sessions().set_directory_session_validator(std::make_shared<OpenDirectory>());
    const std::string own = "arn:aws:s3express:us-east-1:123456789012:bucket/b";
    const std::string other = "arn:aws:s3express:us-east-1:123456789012:bucket/c";
    const auto create = policy("Allow", "s3express:CreateSession");
    const auto everything = policy("Allow", "*");
    // Written out in full because a bucket's policy needs a "Principal", which the `policy` helper
    // does not add.
    const auto deny_delete =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*",)"
        R"("Action":"s3express:DeleteBucket","Resource":"*"}]})";
    const json binding = {{"caller_arn", "arn:aws:iam::123456789012:root"},
                          {"caller_id", "123456789012"},
                          {"bucket_arn", own}};
    auto creating = binding;
    creating["creating"] = true;
    // These issuer policies allow CreateSession and nothing more, so the session itself stays
    // usable while DeleteBucket fails the second evaluation against them.
    auto narrowed = binding;
    narrowed["issuer_policies"] = json::array({create});
    // Control operations count as the issuer's own only when the resource is exactly the session's
    // bucket. Deleting bucket c, or creating a bucket without the creating mark, falls through to
    // the session's scope and ends in an implicit deny, although the role allows everything.
    const struct {
        const char* name;
        json binding;
        const char* action;
        std::string resource;
        std::vector<std::string> role;
        bool bucket_denies;
        Decision expected;
    } cases[] = {
        {"delete, issuer allowed", binding, "s3express:DeleteBucket", own, {everything}, false,
         Decision::Allowed},
        {"delete, issuer lacks it", binding, "s3express:DeleteBucket", own, {create}, false,
         Decision::ImplicitDeny},
        {"delete, bucket policy denies", binding, "s3express:DeleteBucket", own, {everything},
         true, Decision::ExplicitDeny},
        {"delete, issuer's session policies lack it", narrowed, "s3express:DeleteBucket", own,
         {everything}, false, Decision::ImplicitDeny},
        {"delete of another bucket", binding, "s3express:DeleteBucket", other, {everything},
         false, Decision::ImplicitDeny},
        {"encryption, issuer allowed", binding, "s3express:PutEncryptionConfiguration", own,
         {everything}, false, Decision::Allowed},
        {"creation by a creating session", creating, "s3express:CreateBucket", own, {everything},
         false, Decision::Allowed},
        {"creation by a session of a bucket that exists", binding, "s3express:CreateBucket", own,
         {everything}, false, Decision::ImplicitDeny},
        {"a data operation keeps the scope", binding, "s3:PutObject", "arn:aws:s3:::b/k",
         {everything}, false, Decision::ImplicitDeny},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The scope is left empty in each row, so an allowed outcome can come only from the
        // issuer's own policies. This is also why the object write is denied.
        const auto caller =
            session_caller("ASIACTL" + std::to_string(n++), {}, std::nullopt, c.binding);
        auto asked = request(c.role);
        // The request helper asks about a queue, so action and resource are replaced here, and the
        // role's policies stay as given.
        asked.action = c.action;
        asked.resource = c.resource;
        // The deny reaches the decision about the deletion but not the CreateSession check before
        // it, which takes its resource policies from the validator.
        if (c.bucket_denies) asked.resource_policies.emplace_back("bucket", deny_delete);
        EXPECT_EQ(iam->sessions().evaluate_identity(caller, asked).decision, c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace quoravin::services::iam::sessions
