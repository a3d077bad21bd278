/*
 * Checks how the decision for a service that acts on a target combines the actor's own policies
 * with the policy the target carries. The `cases` map gives a row of the acting table a sample
 * target, and the fixture stores a user and a role that their own policies allow everything.
 * `decide` plants one policy on the target, asks `allows`, and leaves the noted readings in
 * `owners` for the test to look at. The tests run the whole table under a Deny and under a leave,
 * check that no row lacks a case, and then take the actor's own permissions away.
 */
#include "services/iam/authentication/acting.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <span>
#include <tuple>
#include <vector>

#include "services/iam/principals/component.hpp"
#include "services/iam/roles/component.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::authentication::acting {
namespace {

using models::iam::acting::Need;
using models::iam::acting::TargetPolicy;
using Key = std::tuple<std::string_view, std::string_view, std::string_view>;

constexpr const char* account = "123456789012";
// The actors belong to account 123456789012, the same one that the targets below name wherever
// their ARN carries an account. The user and role names must match the records the fixture
// creates, or the actors would resolve to nobody.
const std::string user_arn = "arn:aws:iam::123456789012:user/alice";
const std::string role_arn = "arn:aws:iam::123456789012:role/acting";
// Attached to an actor, so it names no Principal. With it in place, a refusal of alice or of the
// acting role has to come from the target's side.
constexpr const char* allow_all =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})";

// A target of each row, of the row's kind: the resource the acting site decides on.
const std::map<Key, std::string> cases{
    {{"dynamodb", "ImportTable", "s3:ListBucket"}, "arn:aws:s3:::root-bucket"},
    {{"dynamodb", "ImportTable", "s3:GetObject"}, "arn:aws:s3:::root-bucket/data/a.json"},
    {{"dynamodb", "ExportTableToPointInTime", "s3:PutObject"}, "arn:aws:s3:::root-bucket/e/*"},
    {{"ecs", "RegisterTaskDefinition", "ecr:BatchGetImage"},
     "arn:aws:ecr:us-east-1:123456789012:repository/secret"},
    {{"ecs", "RegisterTaskDefinition", "ecr:GetDownloadUrlForLayer"},
     "arn:aws:ecr:us-east-1:123456789012:repository/secret"},
    {{"ecs", "RegisterTaskDefinition", "logs:CreateLogStream"},
     "arn:aws:logs:us-east-1:123456789012:log-group:/root:log-stream:ecs/app/1"},
    {{"ecs", "RegisterTaskDefinition", "logs:PutLogEvents"},
     "arn:aws:logs:us-east-1:123456789012:log-group:/root:log-stream:ecs/app/1"},
    {{"ecs", "RegisterTaskDefinition", "secretsmanager:GetSecretValue"},
     "arn:aws:secretsmanager:us-east-1:123456789012:secret:login-AbCdEf"},
    {{"events", "PutTargets", "sqs:SendMessage"}, "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"events", "PutTargets", "sns:Publish"}, "arn:aws:sns:us-east-1:123456789012:root-t"},
    {{"events", "PutTargets", "lambda:InvokeFunction"},
     "arn:aws:lambda:us-east-1:123456789012:function:root-f"},
    {{"events", "PutTargets", "states:StartExecution"},
     "arn:aws:states:us-east-1:123456789012:stateMachine:root-m"},
    {{"lambda", "CreateFunction", "s3:GetObject"}, "arn:aws:s3:::root-bucket/code.zip"},
    {{"lambda", "CreateFunction", "ecr:BatchGetImage"},
     "arn:aws:ecr:us-east-1:123456789012:repository/secret"},
    {{"lambda", "CreateFunction", "ecr:GetDownloadUrlForLayer"},
     "arn:aws:ecr:us-east-1:123456789012:repository/secret"},
    {{"lambda", "UpdateFunctionCode", "s3:GetObject"}, "arn:aws:s3:::root-bucket/code.zip"},
    {{"lambda", "UpdateFunctionCode", "ecr:BatchGetImage"},
     "arn:aws:ecr:us-east-1:123456789012:repository/secret"},
    {{"lambda", "UpdateFunctionCode", "ecr:GetDownloadUrlForLayer"},
     "arn:aws:ecr:us-east-1:123456789012:repository/secret"},
    {{"lambda", "CreateEventSourceMapping", "sqs:ReceiveMessage"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"lambda", "CreateEventSourceMapping", "sqs:DeleteMessage"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"lambda", "CreateEventSourceMapping", "sqs:GetQueueAttributes"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"lambda", "CreateEventSourceMapping", "dynamodb:DescribeStream"},
     "arn:aws:dynamodb:us-east-1:123456789012:table/root/stream/2027-01-01T00:00:00.000"},
    {{"lambda", "CreateEventSourceMapping", "dynamodb:GetRecords"},
     "arn:aws:dynamodb:us-east-1:123456789012:table/root/stream/2027-01-01T00:00:00.000"},
    {{"lambda", "CreateEventSourceMapping", "dynamodb:GetShardIterator"},
     "arn:aws:dynamodb:us-east-1:123456789012:table/root/stream/2027-01-01T00:00:00.000"},
    {{"lambda", "CreateEventSourceMapping", "dynamodb:ListStreams"},
     "arn:aws:dynamodb:us-east-1:123456789012:table/root/stream/2027-01-01T00:00:00.000"},
    {{"lambda", "CreateEventSourceMapping", "s3:PutObject"}, "arn:aws:s3:::root-bucket/*"},
    {{"monitoring", "PutMetricAlarm", "sns:Publish"}, "arn:aws:sns:us-east-1:123456789012:root-t"},
    {{"s3", "PutBucketNotificationConfiguration", "sqs:SendMessage"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"secretsmanager", "RotateSecret", "lambda:InvokeFunction"},
     "arn:aws:lambda:us-east-1:123456789012:function:root-f"},
    {{"ses", "CreateConfigurationSetEventDestination", "sns:Publish"},
     "arn:aws:sns:us-east-1:123456789012:root-t"},
    {{"ses", "UpdateConfigurationSetEventDestination", "sns:Publish"},
     "arn:aws:sns:us-east-1:123456789012:root-t"},
    {{"ses", "SetIdentityNotificationTopic", "sns:Publish"},
     "arn:aws:sns:us-east-1:123456789012:root-t"},
    {{"sns", "Subscribe", "sqs:SendMessage"}, "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"sns", "Subscribe", "lambda:InvokeFunction"},
     "arn:aws:lambda:us-east-1:123456789012:function:root-f"},
    {{"sns", "SetSubscriptionAttributes", "sqs:SendMessage"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"sqs", "StartMessageMoveTask", "sqs:SendMessage"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"sqs", "CreateQueue", "sqs:SendMessage"}, "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"sqs", "SetQueueAttributes", "sqs:SendMessage"}, "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"states", "CreateStateMachine", "lambda:InvokeFunction"},
     "arn:aws:lambda:us-east-1:123456789012:function:root-f"},
    {{"states", "CreateStateMachine", "sqs:SendMessage"},
     "arn:aws:sqs:us-east-1:123456789012:root-q"},
    {{"states", "CreateStateMachine", "sns:Publish"}, "arn:aws:sns:us-east-1:123456789012:root-t"},
};

// Holds views of the site's texts and copies none, so those texts must outlive the key. Two keys
// are equal when their texts are, wherever the texts are stored.
Key key_of(const Site& site) { return {site.service, site.operation, site.action}; }

// The rows that hand a service a target and have no case above: a new acting row must come with
// its Deny-in-the-target-policy case.
std::vector<const Site*> uncovered(std::span<const Site> rows) {
    // The pointers lead into the storage behind `rows`, so that storage must neither move nor grow
    // while the result is in use.
    std::vector<const Site*> out;
    for (const auto& row : rows) {
        // Rows with the pass-role action need no case; the loop over all rows in the Deny test
        // skips them by the same condition, and the two must stay in step.
        if (row.action != models::iam::acting::pass_role_action && !cases.contains(key_of(row))) {
            out.push_back(&row);
        }
    }
    return out;
}

// The owners of the targets in a test: every target of every kind carries `policy` (none when
// empty), and each reading is noted.
class PlantedOwners final : public invocation::TargetPolicies {
  public:
    // An empty text means that the target has no policy at all, which is different from a policy
    // that allows nothing.
    explicit PlantedOwners(std::string policy) : policy_(std::move(policy)) {}
    models::authorization::ResourceAuthorization authorization(
        TargetPolicy kind, std::string_view, std::string_view,
        std::string_view resource) const override {
        const std::lock_guard hold(lock_);
        // Noted before the answer is built, so a target without a policy still shows up as read.
        // The kind does not change the answer; it is kept so that a test can compare it with the
        // row's.
        read_.emplace_back(kind, std::string(resource));
        models::authorization::ResourceAuthorization out;
        if (!policy_.empty()) out.policies.push_back({std::string(resource), policy_});
        return out;
    }
    // Returns a copy made under the lock, so the caller can go through it without holding
    // anything.
    std::vector<std::pair<TargetPolicy, std::string>> read() const {
        const std::lock_guard hold(lock_);
        return read_;
    }

  private:
    std::string policy_;
    // Mutable because `authorization` is const in the interface and still has to take the lock and
    // add a note.
    mutable std::mutex lock_;
    mutable std::vector<std::pair<TargetPolicy, std::string>> read_;
};

// An explicit Deny wins over any Allow in IAM evaluation, so this text must refuse even an actor
// whose own policy allows everything.
std::string deny_everyone() {
    return R"({"Version":"2012-10-17","Statement":[{"Effect":"Deny","Principal":"*",)"
           R"("Action":"*","Resource":"*"}]})";
}

// The target's leave for the row's principal only.
std::string letting(const Site& site) {
    // The raw literals supply the quotes around the inserted texts. For the planted row further
    // down, the result holds "Principal":{"Service":"toy.amazonaws.com"},"Action":"sns:Publish".
    // Nothing is escaped, so principal and action must not contain quotes or backslashes.
    return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":")" +
           std::string(site.principal) + R"("},"Action":")" + std::string(site.action) +
           R"(","Resource":"*"}]})";
}

// Holds one stored IAM directory per test, with alice and the acting role in it. GoogleTest builds
// a new fixture for each test, so users added by one test are not seen by another.
class ActingDecision : public ::testing::Test {
  protected:
    ActingDecision() {
        // The members declared below are initialised before this body runs, so the directory is
        // already open here. A principal has to exist before its policy is put.
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        iam->principals().put_principal_policy("user", "alice", "all", allow_all);
        models::iam::NewRole role;
        role.name = "acting";
        role.path = "/";
        role.max_session_duration = 3600;
        // The trust policy names a single service, yet the Deny test uses this one role for every
        // row it decides, whatever principal the row has.
        role.assume_role_policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ecs-tasks.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
        iam->roles().create_role_with_boundary(std::move(role), std::nullopt);
        iam->roles().put_role_policy("acting", "all", allow_all);
    }

    // Plants the target's policy, then returns the decision for the site's sample target. A site
    // without a case makes `cases.at` throw, which fails the test instead of passing over the row.
    bool decide(const std::string& target_policy, const Site& site,
                const invocation::Actor& actor) {
        // A new object for each decision starts with no readings, so `owners->read()` shows only
        // what the latest call to `decide` asked for.
        owners = std::make_shared<PlantedOwners>(target_policy);
        iam->with_target_policies(owners);
        const auto& resource = cases.at(key_of(site));
        // The last ARN is the same for every row. None of the policies planted here has a
        // Condition, so no statement in them depends on it.
        return allows(*iam, site, actor, "us-east-1", resource,
                      "arn:aws:events:us-east-1:123456789012:rule/r");
    }

    // Declared before `iam` because `iam` is opened from it, and members are destroyed in reverse
    // order, so the store goes last.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
    std::shared_ptr<PlantedOwners> owners;
};

// Every acting row decides with its target's own policy: a Deny there refuses the role the
// service took and the caller it acts for alike, each allowed everything by her own policies,
// while the target's leave for the row's principal lets them act.
TEST_F(ActingDecision, ADenyInTheTargetsPolicyRefusesEveryRow) {
    // Three forms of actor: the role a service took, a caller with the details of his signed call,
    // and a principal known by ARN alone. The last two are both alice, so they must get the same
    // answers.
    const std::vector<std::pair<const char*, invocation::Actor>> actors{
        {"role", invocation::Actor::role(role_arn)},
        {"caller", invocation::Actor::of({user_arn, "alice", "AKIAALICE", {}})},
        {"stored principal", invocation::Actor{user_arn, {}}},
    };
    std::size_t decided = 0;
    for (const auto& site : models::iam::acting::sites) {
        if (site.action == models::iam::acting::pass_role_action) continue;
        for (const auto& [who, actor] : actors) {
            SCOPED_TRACE(std::string(site.service) + " " + std::string(site.operation) + " " +
                         std::string(site.action) + " as " + who);
            EXPECT_FALSE(decide(deny_everyone(), site, actor));
            // Must come before the next `decide`, which replaces `owners`. It shows that the
            // refusal came after reading the right kind of policy for the right resource. The
            // parentheses around the pair keep its comma from splitting the macro's arguments.
            EXPECT_EQ(owners->read().front(), (std::pair{site.policy, cases.at(key_of(site))}));
            // The counterpart of the refusal: with the same row, actor and target, only the
            // planted policy differs, so the Deny is what made the difference.
            EXPECT_TRUE(decide(letting(site), site, actor));
        }
        ++decided;
    }
    // Each row decided above found a case, so with distinct row keys an equal count means that no
    // case is left over from a row that is gone.
    EXPECT_EQ(decided, cases.size());
}

TEST_F(ActingDecision, EveryRowThatNamesATargetHasItsCase) {
    EXPECT_TRUE(uncovered(models::iam::acting::sites).empty());
    // A row added without a case is named by the check.
    const Site planted{"toy", "PutToy", "sns:Publish", "toy.amazonaws.com", TargetPolicy::topic};
    // Works on a copy of the table, so the planted row stays out of the other tests.
    std::vector<Site> rows(models::iam::acting::sites.begin(), models::iam::acting::sites.end());
    rows.push_back(planted);
    const auto missing = uncovered(rows);
    // An assertion that stops the test, because `front()` below needs an element. The pointer
    // leads to the copy inside `rows`, so the rows are compared by key and not by address.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(key_of(*missing.front()), key_of(planted));
}

// The actor's own policies still decide: without them the row's need alone says whether the
// target's leave is enough.
TEST_F(ActingDecision, TheActorsOwnPoliciesAndTheRowsNeed) {
    // Bob gets no policy, and the ghost role below is never created. Whatever is allowed to them
    // can only come from the target's side.
    iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
    const invocation::Actor bob{"arn:aws:iam::123456789012:user/bob", {}};
    const invocation::Actor ghost = invocation::Actor::role("arn:aws:iam::123456789012:role/gone");
    // `with_leave` chooses between the row's leave and no target policy, and `allowed` is the
    // expected answer. The actor is held by reference, so bob and ghost must outlive the table.
    const struct {
        Key row;
        const invocation::Actor& actor;
        bool with_leave;
        bool allowed;
    } table[] = {
        // Bob may do nothing: a row that needs the caller refuses him, whatever the target lets.
        {{"events", "PutTargets", "sns:Publish"}, bob, true, false},
        // An alarm's topic letting CloudWatch publish is enough on its own.
        {{"monitoring", "PutMetricAlarm", "sns:Publish"}, bob, true, true},
        {{"monitoring", "PutMetricAlarm", "sns:Publish"}, bob, false, false},
        {{"ses", "SetIdentityNotificationTopic", "sns:Publish"}, bob, true, true},
        // A rotation needs both: the function's leave alone is not enough for bob.
        {{"secretsmanager", "RotateSecret", "lambda:InvokeFunction"}, bob, true, false},
        // A role that does not exist is allowed nothing.
        {{"states", "CreateStateMachine", "sns:Publish"}, ghost, true, false},
    };
    for (const auto& c : table) {
        const auto& site =
            models::iam::acting::row(std::get<0>(c.row), std::get<1>(c.row), std::get<2>(c.row));
        SCOPED_TRACE(std::string(site.service) + " " + std::string(site.action));
        // For the alarm row, bob with the leave gives true, and the empty text, which plants no
        // policy, gives false: there the target's leave alone decides.
        EXPECT_EQ(decide(c.with_leave ? letting(site) : std::string(), site, c.actor), c.allowed);
    }
    // And alice, allowed everything, needs the leave besides for a rotation.
    const invocation::Actor alice{user_arn, {}};
    const auto& rotation =
        models::iam::acting::site("secretsmanager", "RotateSecret", "lambda:InvokeFunction");
    // Together with bob's refusal above this pins both halves: bob has the leave but no
    // permission, alice has the permission but no leave, and only alice with the leave passes.
    EXPECT_FALSE(decide(std::string(), rotation, alice));
    EXPECT_TRUE(decide(letting(rotation), rotation, alice));
    EXPECT_EQ(rotation.need, Need::caller_and_target_policy);
}

}  // namespace
}  // namespace quoravin::services::iam::authentication::acting
