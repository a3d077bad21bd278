#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/standalone/account.hpp"
#include "services/iam/standalone/component.hpp"
#include "services/iam/standalone/delegations.hpp"
#include "services/iam/standalone/records.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::standalone {
namespace {

using nlohmann::json;
using test_support::error_of;

constexpr const char* account = "123456789012";
constexpr const char* topic = "arn:aws:sns:us-east-1:123456789012:deleg";
// Serves both as the template named by good_delegation() and as the one the fixture installs; if
// the two differed, every creation in the fixture would be refused as unregistered.
constexpr const char* template_arn = "arn:aws:iam::aws:delegation-template/t1";
// alice and bob belong to the same account as `account`, so a case that differs only in which of
// them calls tests ownership and state, not the account check.
const std::string alice = "arn:aws:iam::123456789012:user/alice";
const std::string bob = "arn:aws:iam::123456789012:user/bob";

// The baseline that must pass every check, so that a case changing one member fails for that
// member alone. The optional members stay empty and there are no parameters, which the fixture
// needs because creation refuses parameterized templates.
NewDelegation good_delegation() {
    NewDelegation in;
    in.description = "read logs";
    in.notification = topic;
    in.workflow = "flow-1";
    in.duration = 3600;
    in.permissions.template_arn = template_arn;
    return in;
}

std::string message_of(const std::function<void()>& call) {
    const auto error = error_of(call);
    return error.message;
}

TEST(DelegationChecks, TextArnAndInputRulesInTheirOrder) {
    const auto text_error = "Text is outside the supported character or length constraints";
    const struct {
        const char* name;
        std::function<void(NewDelegation&)> change;
        const char* message;  // empty: accepted
    } cases[] = {
        {"two-byte characters count once",
         [](auto& d) {
             std::string text;
             // Each round appends the two bytes of U+00E9, giving 2000 bytes but 1000 characters.
             // A limit counted in bytes would refuse this text.
             for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";
             d.description = text;
         },
         ""},
        {"1001 characters", [](auto& d) { d.description = std::string(1001, 'a'); }, text_error},
        {"tab, line feed, U+00A1 and U+00FF",
         [](auto& d) { d.description = "a\tb\nc\xC2\xA1\xC3\xBF"; }, ""},
        {"U+00A0", [](auto& d) { d.description = "a\xC2\xA0"; }, text_error},
        {"U+007F", [](auto& d) { d.description = "a\x7F"; }, text_error},
        {"U+0100", [](auto& d) { d.description = "a\xC4\x80"; }, text_error},
        {"four-character workflow", [](auto& d) { d.workflow = "abcd"; }, text_error},
        {"bad text before bad duration",
         [](auto& d) {
             // Both members are bad here. The expected text error fixes the order: the description
             // is examined before the duration.
             d.description = "\x01";
             d.duration = 1;
         },
         text_error},
        {"duration 299", [](auto& d) { d.duration = 299; }, "SessionDuration must be 300..43200"},
        {"duration 43201", [](auto& d) { d.duration = 43201; },
         "SessionDuration must be 300..43200"},
        {"negative duration", [](auto& d) { d.duration = -5; },
         "SessionDuration must be 300..43200"},
        {"duration 300", [](auto& d) { d.duration = 300; }, ""},
        {"topic of another account",
         [](auto& d) { d.notification = "arn:aws:sns:us-east-1:210987654321:t"; },
         "NotificationChannel must be an SNS topic in this account"},
        {"topic without region", [](auto& d) { d.notification = "arn:aws:sns::123456789012:t"; },
         "NotificationChannel must be an SNS topic in this account"},
        {"topic with a seventh part", [](auto& d) { d.notification = std::string(topic) + ":x"; },
         "NotificationChannel must be an SNS topic in this account"},
        {"topic with a slash", [](auto& d) { d.notification = std::string(topic) + "/x"; },
         "NotificationChannel must be an SNS topic in this account"},
        {"topic of 400 bytes",
         [](auto& d) {
             // The part up to and including the last colon is 35 bytes, so 365 letters bring the
             // ARN to exactly 400, the longest accepted.
             d.notification = "arn:aws:sns:us-east-1:123456789012:" + std::string(365, 't');
         },
         ""},
        {"topic of 401 bytes",
         [](auto& d) {
             // One letter more than the case above: 35 + 366 = 401 bytes.
             d.notification = "arn:aws:sns:us-east-1:123456789012:" + std::string(366, 't');
         },
         "NotificationChannel must be an SNS topic in this account"},
        {"owner of 11 digits", [](auto& d) { d.owner_account = "12345678901"; },
         "Invalid OwnerAccountId"},
        {"owner with a letter", [](auto& d) { d.owner_account = "12345678901a"; },
         "Invalid OwnerAccountId"},
        {"redirect https", [](auto& d) { d.redirect = "https://example.com/back"; }, ""},
        {"redirect in upper case", [](auto& d) { d.redirect = "HTTP://example.com"; }, ""},
        {"redirect ftp", [](auto& d) { d.redirect = "ftp://x"; }, "Invalid RedirectUrl"},
        {"redirect of 256 bytes",
         [](auto& d) { d.redirect = "https://x.com/" + std::string(242, 'a'); },
         "Invalid RedirectUrl"},
        {"redirect of 255 bytes",
         [](auto& d) { d.redirect = "https://x.com/" + std::string(241, 'a'); }, ""},
        {"redirect that does not parse", [](auto& d) { d.redirect = "https://exa mple.com"; },
         "Invalid RedirectUrl"},
        {"template with a region",
         [](auto& d) {
             // An IAM ARN leaves the region part empty; naming one is refused even though the rest
             // is well formed.
             d.permissions.template_arn = "arn:aws:iam:us-east-1:aws:delegation-template/t1";
         },
         "Invalid IAM entity ARN"},
        {"template prefix alone",
         [](auto& d) { d.permissions.template_arn = "arn:aws:iam::aws:delegation-template/"; },
         "Invalid IAM entity ARN"},
        {"template with a colon, empty partition and account",
         [](auto& d) { d.permissions.template_arn = "arn::iam:::delegation-template/a:b"; }, ""},
        {"51 parameters, the first bad",
         [](auto& d) {
             // Every parameter here has a name too short and an unknown kind, yet the expected
             // message is about the number of them, so the count is checked before any parameter
             // is looked at.
             d.permissions.parameters.assign(51, {"x", "bad", {}});
         },
         "At most 50 permission parameters"},
        {"50 parameters",
         [](auto& d) {
             // The largest accepted count. It also shows that an empty list of values is allowed
             // and that names may repeat.
             d.permissions.parameters.assign(50, {"param", "string", {}});
         },
         ""},
        {"four-character parameter name",
         [](auto& d) {
             // Four characters is one too few; the five of "param" in the neighbouring cases pass.
             d.permissions.parameters = {{"abcd", "string", {}}};
         },
         text_error},
        {"Type String",
         [](auto& d) {
             // The kind is compared with case, so "String" is not "string".
             d.permissions.parameters = {{"param", "String", {}}};
         },
         "Invalid policy parameter Type"},
        {"an empty value",
         [](auto& d) {
             // The empty value comes second, so a check of the first value alone would miss it.
             d.permissions.parameters = {{"param", "stringList", {"a", ""}}};
         },
         "Invalid policy parameter Values"},
        {"a value with a tab",
         [](auto& d) {
             // A tab is allowed in a description, but parameter values follow a stricter rule.
             d.permissions.parameters = {{"param", "string", {"a\tb"}}};
         },
         "Invalid policy parameter Values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one change cannot leak into the next.
        auto delegation = good_delegation();
        c.change(delegation);
        if (*c.message == '\0') {
            EXPECT_NO_THROW(validate_delegation(delegation, account));
        } else {
            const auto error = error_of([&] { validate_delegation(delegation, account); });
            EXPECT_EQ(error.code, "InvalidInput");
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.message, c.message);
        }
    }
    // "arn:aws:iam::1:r/" is 17 bytes, so 2031 letters reach the 2048 limit and 2032 pass it. The
    // bare prefix is refused, and the last row is long enough but names the wrong service.
    for (const auto& [arn, prefix, good] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"arn:aws:iam::1:role-template/x", "role-template/", true},
             {"arn:aws:iam::1:r/" + std::string(2031, 'a'), "r/", true},
             {"arn:aws:iam::1:r/" + std::string(2032, 'a'), "r/", false},
             {"arn:a:iam::1:r/abcd", "r/", false},  // 19 bytes
             {"arn:aws:iam::1:r/", "r/", false},
             {"arn:aws:sts::1:r/abcdef", "r/", false},
         }) {
        // Shortened because some of these ARNs run to about two kilobytes, which would swamp the
        // failure output.
        SCOPED_TRACE(arn.substr(0, 40));
        bool accepted = true;
        // Catches AwsError alone: an exception of another type escapes and fails the test instead
        // of counting as a refusal.
        try {
            validate_arn(arn, prefix);
        } catch (const AwsError& error) {
            accepted = false;
            EXPECT_EQ(error.message, "Invalid IAM entity ARN");
        }
        EXPECT_EQ(accepted, good);
    }
}

TEST(DelegationChecks, PropertiesAreVisitedInKeyOrder) {
    // Properties is a std::map, so entries are visited in key order whatever order they are
    // written in. In the case written "B/x" first, "A/y" still sets the namespace, and "B/x" is
    // refused for its namespace before its empty value is considered. A key of 3 + 47 = 50 bytes
    // is accepted and one of 51 is not. The true-or-false rule applies to the name "Enabled" in
    // exactly that case.
    const struct {
        Properties properties;
        const char* message;
    } cases[] = {
        {{}, "Properties must contain at least one entry"},
        {{{"nokey", "1"}}, "Property keys must be Namespace/Name"},
        {{{"/A", "1"}}, "Invalid property key"},
        {{{"ns/", "1"}}, "Invalid property key"},
        {{{"ns/a/b", "1"}}, "Invalid property key"},
        {{{"1s/a", "1"}}, "Invalid property key"},
        {{{"ns/a.b", "1"}}, "Invalid property key"},
        {{{"ns/" + std::string(48, 'a'), "1"}}, "Invalid property key"},
        {{{"ns/" + std::string(47, 'a'), "1"}}, ""},
        {{{"A/x", "1"}, {"B/y", "1"}}, "Properties must use one namespace"},
        {{{"B/x", ""}, {"A/y", "good"}}, "Properties must use one namespace"},
        {{{"ns/a", std::string(1024, 'v')}}, ""},
        {{{"ns/a", std::string(1025, 'v')}}, "Invalid property value length"},
        {{{"ns/Enabled", "TRUE"}}, "Enabled requires true or false"},
        {{{"ns/Enabled", "false"}}, ""},
        {{{"ns/enabled", "TRUE"}}, ""},
        {{{"ns/a", "x\x01y"}}, "Invalid property value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties.empty() ? "(none)" : c.properties.begin()->first);
        if (*c.message == '\0') {
            EXPECT_NO_THROW(validate_properties(c.properties));
        } else {
            EXPECT_EQ(message_of([&] { validate_properties(c.properties); }), c.message);
        }
    }
}

TEST(DelegationRecords, DecodeRefusesDamagedEntriesAndToleratesExtras) {
    auto request = new_request(good_delegation(), "00000000-0000-4000-8000-000000000001", account,
                               Instant{std::chrono::seconds(1700000000)});
    // The policy is a required member, so it is given a recognisable value before the round trip
    // and removed in the first damaged case below.
    request.policy = "{}";
    const auto stored = to_json(request);
    EXPECT_EQ(decode<DelegationRequest>(stored), request);
    auto extra = stored;
    extra["surplus"] = 1;
    EXPECT_EQ(decode<DelegationRequest>(extra), request);
    auto no_owner = stored;
    // Removes the member altogether, the other way of saying absent besides a stored null.
    no_owner.erase("owner");
    EXPECT_FALSE(decode<DelegationRequest>(no_owner).owner);
    // In turn: a required member missing, a time that does not parse, a number held as text, an
    // optional member of the wrong type, and an entry that is not an object. The fourth shows that
    // optional means absent or null, not any type.
    for (const auto& damage : std::vector<std::function<void(json&)>>{
             [](json& v) { v.erase("policy"); },
             [](json& v) { v["created"] = "yesterday"; },
             [](json& v) { v["input"]["duration"] = "3600"; },
             [](json& v) { v["owner"] = 5; },
             [](json& v) { v = json::array(); },
         }) {
        // A fresh copy each time, so every refusal is caused by a single kind of damage.
        auto damaged = stored;
        damage(damaged);
        const auto error = error_of([&] { decode<DelegationRequest>(damaged); });
        EXPECT_EQ(error.code, "ServiceFailure");
        EXPECT_EQ(error.status, 500);
        EXPECT_EQ(error.message, "Invalid standalone catalog record");
    }
    // Property values must be strings; a number is refused, not converted.
    EXPECT_EQ(error_of([&] { decode<Properties>(json{{"ns/a", 1}}); }).status, 500);
    // A null entry is damage too and does not read as an empty set of properties.
    EXPECT_EQ(error_of([&] { decode<Properties>(json(nullptr)); }).status, 500);
}

// A publisher that records what it sends and fails for the topics it is told to.
struct RecordingPublisher final : DelegationPublisher {
    void publish(std::string_view region, std::string_view topic_arn,
                 std::string_view message) const override {
        // The check comes before the recording, so `sent` holds successful publications only.
        if (failing.contains(std::string(topic_arn))) {
            throw AwsError("NotFound", "Topic does not exist", 404);
        }
        sent.push_back({std::string(region), std::string(topic_arn), std::string(message)});
    }
    // Topic ARNs for which publish() throws.
    std::set<std::string> failing;
    // Mutable because publish() is const in the interface. Each entry is region, topic ARN and
    // message, in that order.
    mutable std::vector<std::vector<std::string>> sent;
};

class DelegationsTest : public ::testing::Test {
  protected:
    // `iam` is already open here, since members are initialised before the constructor body runs.
    // Without this template each create() would throw.
    DelegationsTest() {
        iam->standalone().install_delegation_templates(
            {{template_arn, R"({"Version":"2012-10-17"})"}});
    }

    // Returns the id of a new unassigned request. A workflow name can be used once per account
    // state, so a test that needs several requests must pass different names.
    std::string create(std::string workflow = "flow-1") {
        auto in = good_delegation();
        in.workflow = std::move(workflow);
        return iam->standalone().create_delegation(in).id;
    }

    // Looks at the notification queue in the catalog itself, so tests can tell what is queued
    // without flushing it. The keys are copied out, so they stay valid after the read ends.
    std::vector<std::string> pending_keys() const {
        return iam->catalog().read([](const catalog::IamState& state) {
            std::vector<std::string> keys;
            visit_prefix(state.account_settings, notification_prefix,
                         [&](const std::string& key, const json&) { keys.push_back(key); });
            return keys;
        });
    }

    // Must be declared before `iam`, whose initialiser calls open() on it. Members are destroyed
    // in reverse order, so `iam` lets go of its reference first.
    test_support::StoredIam stored;
    std::shared_ptr<directory::Iam> iam = stored.open();
};

TEST_F(DelegationsTest, TransitionsFollowTheirRules) {
    using Steps = std::vector<std::pair<std::string, std::string>>;  // action, caller
    // `before` brings a new request to the starting state, then `action` is the step under test.
    // Updating is reserved for the owner, while bob, who is not the owner, may accept and reject.
    // Accepting works from ASSIGNED as well as PENDING_APPROVAL. SendDelegationToken still checks
    // the state first: on an unassigned request it gives the transition error, not the one about
    // token issuance.
    const struct {
        const char* name;
        Steps before;
        std::string action;
        std::string caller;
        const char* outcome;  // the new state, or the error message
    } cases[] = {
        {"associate", {}, "AssociateDelegationRequest", alice, "ASSIGNED"},
        {"update by the owner",
         {{"AssociateDelegationRequest", alice}},
         "UpdateDelegationRequest",
         alice,
         "PENDING_APPROVAL"},
        {"update by another",
         {{"AssociateDelegationRequest", alice}},
         "UpdateDelegationRequest",
         bob,
         "Delegation request cannot transition from its current state"},
        {"accept when pending",
         {{"AssociateDelegationRequest", alice}, {"UpdateDelegationRequest", alice}},
         "AcceptDelegationRequest",
         bob,
         "ACCEPTED"},
        {"reject an accepted",
         {{"AssociateDelegationRequest", alice}, {"AcceptDelegationRequest", bob}},
         "RejectDelegationRequest",
         bob,
         "REJECTED"},
        {"accept unassigned",
         {},
         "AcceptDelegationRequest",
         bob,
         "Delegation request cannot transition from its current state"},
        {"associate twice",
         {{"AssociateDelegationRequest", alice}},
         "AssociateDelegationRequest",
         bob,
         "Delegation request cannot transition from its current state"},
        {"send a token",
         {{"AssociateDelegationRequest", alice}, {"AcceptDelegationRequest", bob}},
         "SendDelegationToken",
         bob,
         "STS delegated token issuance is not available"},
        {"send unassigned",
         {},
         "SendDelegationToken",
         bob,
         "Delegation request cannot transition from its current state"},
        {"unknown action",
         {},
         "DeleteDelegationRequest",
         alice,
         "Delegation request cannot transition from its current state"},
        {"no caller, unowned",
         {},
         "AssociateDelegationRequest",
         "",
         "A verified caller identity is required"},
        {"no caller, owned",
         {{"AssociateDelegationRequest", alice}},
         "AcceptDelegationRequest",
         "",
         "A verified identity is required for owned requests"},
        {"caller of another account",
         {},
         "AssociateDelegationRequest",
         "arn:aws:iam::210987654321:user/eve",
         "Caller belongs to another account"},
        {"malformed caller",
         {},
         "AssociateDelegationRequest",
         "arn:aws:iam::123456789012:user/a b",
         "Invalid identity ARN"},
    };
    // The cases share one catalog, so the counter gives each its own workflow: "flow-1", "flow-2"
    // and so on.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = create("flow-" + std::to_string(++n));
        // Outside the try block on purpose of the check: a preparation step that throws fails the
        // test and cannot be mistaken for the expected refusal.
        for (const auto& [action, caller] : c.before) {
            iam->standalone().transition_delegation(id, action, std::nullopt, caller);
        }
        // Read as alice because she is the one who becomes owner wherever a case assigns the
        // request.
        const auto before = iam->standalone().delegation(id, alice);
        // Nothing flushes the queue between cases, so it keeps growing; the checks compare with
        // this count and not with a fixed number.
        const auto pending = pending_keys().size();
        const std::optional<std::string> caller =
            c.caller.empty() ? std::nullopt : std::optional(c.caller);
        // Both paths compare with `outcome`. A step that wrongly succeeds sets a state against an
        // error message, and one that wrongly fails sets a message against a state, so either
        // mistake shows.
        try {
            iam->standalone().transition_delegation(id, c.action, std::string("notes"), caller);
            const auto after = iam->standalone().delegation(id, alice);
            EXPECT_EQ(after.state, c.outcome);
            EXPECT_EQ(pending_keys().size(), pending + 1);
            // 604800 seconds is 7 × 86400, seven days, counted from the update and not from the
            // creation.
            EXPECT_EQ(after.expires - after.updated, std::chrono::seconds(604800));
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, c.outcome);
            // Compares the whole record, so a refused step must not leave behind the notes it was
            // given or a new update time.
            EXPECT_EQ(iam->standalone().delegation(id, alice), before);
            EXPECT_EQ(pending_keys().size(), pending);
        }
    }
}

TEST_F(DelegationsTest, ExpiryShowsAndStopsTransitions) {
    const auto id = create();
    EXPECT_EQ(iam->standalone().delegation(id, std::nullopt).state, "UNASSIGNED");
    // An unassigned request lives 86400 seconds. One second before the end it is still open.
    stored.clock->advance(std::chrono::seconds(86399));
    EXPECT_EQ(iam->standalone().delegation(id, std::nullopt).state, "UNASSIGNED");
    // Reaches the expiry instant exactly, which already counts as expired.
    stored.clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(iam->standalone().delegation(id, std::nullopt).state, "EXPIRED");
    // Associating would be legal from UNASSIGNED, so the refusal is due to the expiry alone.
    EXPECT_EQ(error_of([&] {
                  iam->standalone().transition_delegation(id, "AssociateDelegationRequest", {},
                                                          alice);
              }).code,
              "ConcurrentModification");

    const auto second = create("flow-2");
    // The transition replaces the one-day lifetime with seven days from now.
    iam->standalone().transition_delegation(second, "AssociateDelegationRequest", std::nullopt,
                                            alice);
    // 604799 seconds on, far beyond the original day and one second short of the new limit.
    stored.clock->advance(std::chrono::hours(24 * 7) - std::chrono::seconds(1));
    EXPECT_EQ(iam->standalone().delegation(second, alice).state, "ASSIGNED");
    // One entry, not two: the first request expired without ever having an owner and is not
    // listed.
    ASSERT_EQ(iam->standalone().delegations(std::nullopt, alice).size(), 1u);
    stored.clock->advance(std::chrono::seconds(1));
    // Expired requests stay in their owner's list and show the new state there.
    EXPECT_EQ(iam->standalone().delegations(std::nullopt, alice).at(0).state, "EXPIRED");
}

TEST_F(DelegationsTest, CreationChecksTemplateAndWorkflow) {
    const auto id = create();
    const auto request = iam->standalone().delegation(id, std::nullopt);
    // The policy text comes from the installed template, not from the caller's input.
    EXPECT_EQ(request.policy, R"({"Version":"2012-10-17"})");
    EXPECT_EQ(request.expires - request.created, std::chrono::seconds(86400));
    // create() uses its default "flow-1" again, which the first request has taken.
    EXPECT_EQ(error_of([&] { create(); }).message, "RequestorWorkflowId already exists");
    auto unseeded = good_delegation();
    // A new workflow name here and in the cases below keeps the duplicate refusal from hiding the
    // one being tested.
    unseeded.workflow = "flow-2";
    unseeded.permissions.template_arn = "arn:aws:iam::aws:delegation-template/t2";
    EXPECT_EQ(error_of([&] { iam->standalone().create_delegation(unseeded); }).message,
              "Policy template is not registered in the local catalog");
    auto parameters = good_delegation();
    parameters.workflow = "flow-3";
    // A well-formed parameter that the input checks accept; it is creation that turns it down.
    parameters.permissions.parameters = {{"param", "string", {"v"}}};
    EXPECT_EQ(error_of([&] { iam->standalone().create_delegation(parameters); }).message,
              "Parameterized delegation templates are not available");
    // Creating a request queues no notification; transitions do.
    EXPECT_TRUE(pending_keys().empty());
    // Unassigned requests are never listed; another account's owner keeps it out of view.
    EXPECT_TRUE(iam->standalone().delegations(std::nullopt, alice).empty());
    // A new configuration replaces the stored templates.
    iam->standalone().install_delegation_templates({});
    // The same template ARN worked at the start of this test, so the refusal shows that installing
    // an empty set removed it.
    auto again = good_delegation();
    again.workflow = "flow-4";
    EXPECT_EQ(error_of([&] { iam->standalone().create_delegation(again); }).message,
              "Policy template is not registered in the local catalog");
}

TEST_F(DelegationsTest, FlushPublishesWhatItCanAndKeepsFailures) {
    RecordingPublisher publisher;
    // An empty queue is not an error; the result is the number published.
    EXPECT_EQ(iam->standalone().flush_delegation_notifications(publisher), 0u);
    const auto id = create();
    iam->standalone().transition_delegation(id, "AssociateDelegationRequest", std::nullopt, alice);
    iam->standalone().transition_delegation(id, "AcceptDelegationRequest", std::nullopt, bob);
    // A record that no transition wrote: its topic is a number.
    iam->catalog().transact([](catalog::IamState& state) {
        state.account_settings.put(std::string(notification_prefix) + "0", json{{"topic", 7}});
    });
    // The flush reports the bad record by throwing, yet the two good ones must have gone out by
    // then.
    const auto error =
        error_of([&] { iam->standalone().flush_delegation_notifications(publisher); });
    EXPECT_EQ(error.message, "Invalid notification");
    ASSERT_EQ(publisher.sent.size(), 2u);
    // Gathered in a set because the order in which the two messages are sent is not part of the
    // check.
    std::set<std::string> states;
    for (const auto& sent : publisher.sent) {
        EXPECT_EQ(sent[0], "us-east-1");
        EXPECT_EQ(sent[1], topic);
        const auto message = json::parse(sent[2]);
        // Parsing and dumping again must give the same bytes, which holds for compact JSON with
        // members in byte order of their names.
        EXPECT_EQ(sent[2], message.dump());
        states.insert(message.at("State").get<std::string>());
        // The input named no owner account, so the message carries the account of the request
        // itself.
        EXPECT_EQ(message.at("OwnerAccountId"), account);
        EXPECT_TRUE(message.at("UpdatedAt").get<std::string>().ends_with("+00:00"));
    }
    EXPECT_EQ(states, (std::set<std::string>{"ASSIGNED", "ACCEPTED"}));
    // Published records have left the queue, and the one that failed is still there.
    EXPECT_EQ(pending_keys(), std::vector<std::string>{std::string(notification_prefix) + "0"});

    // A failing topic stays queued and is offered again; the others go.
    iam->catalog().transact([](catalog::IamState& state) {
        // Clears the damaged record so that the failure below can come from the publisher alone.
        state.account_settings.erase(std::string(notification_prefix) + "0");
    });
    RecordingPublisher failing;
    failing.failing.insert(topic);
    iam->standalone().transition_delegation(id, "RejectDelegationRequest", std::nullopt, bob);
    // The publisher's own error reaches the caller with its code unchanged.
    EXPECT_EQ(error_of([&] { iam->standalone().flush_delegation_notifications(failing); }).code,
              "NotFound");
    EXPECT_EQ(pending_keys().size(), 1u);
    // The retry uses the first publisher, which accepts the topic; its list already holds two
    // messages, so the new one is at the back.
    EXPECT_EQ(iam->standalone().flush_delegation_notifications(publisher), 1u);
    EXPECT_TRUE(pending_keys().empty());
    EXPECT_EQ(json::parse(publisher.sent.back()[2]).at("State"), "REJECTED");
}

TEST_F(DelegationsTest, OutboundFederationAndProperties) {
    EXPECT_EQ(error_of([&] { outbound_federation_issuer(iam->catalog()); }).code,
              "FeatureDisabled");
    // Disabling is refused when federation was never enabled, so it is not a silent no-op.
    EXPECT_EQ(error_of([&] { disable_outbound_federation(iam->catalog()); }).status, 404);
    const auto first = iam->standalone().enable_outbound_federation();
    EXPECT_TRUE(first.starts_with("https://"));
    EXPECT_TRUE(first.ends_with(".tokens.quoravin.invalid"));
    EXPECT_EQ(first.size(), 8 + 36 + 1 + std::string("tokens.quoravin.invalid").size());
    EXPECT_EQ(error_of([&] { iam->standalone().enable_outbound_federation(); }).code,
              "FeatureEnabled");
    EXPECT_EQ(outbound_federation_issuer(iam->catalog()), first);
    disable_outbound_federation(iam->catalog());
    EXPECT_EQ(error_of([&] { outbound_federation_issuer(iam->catalog()); }).code,
              "FeatureDisabled");
    const auto second = iam->standalone().enable_outbound_federation();
    // The issuer is not remembered across a disable; enabling again draws a new one.
    EXPECT_NE(second, first);
    // "enabled" held as text counts as disabled.
    iam->catalog().transact([](catalog::IamState& state) {
        state.account_settings.put(std::string(federation_key),
                                   json{{"enabled", "true"}, {"issuer", "x"}});
    });
    EXPECT_EQ(error_of([&] { outbound_federation_issuer(iam->catalog()); }).code,
              "FeatureDisabled");

    merge_account_properties(iam->catalog(), {{"ns/A", "1"}});
    merge_account_properties(iam->catalog(), {{"ns/B", "2"}});
    // Overwrites one key and adds another, while "ns/B" must survive although this call does not
    // mention it.
    merge_account_properties(iam->catalog(), {{"ns/A", "3"}, {"ns/C", "4"}});
    // The one-namespace rule holds within a call, so a later call may bring in a different
    // namespace.
    merge_account_properties(iam->catalog(), {{"other/D", "5"}});
    EXPECT_EQ(account_properties(iam->catalog()),
              (Properties{{"ns/A", "3"}, {"ns/B", "2"}, {"ns/C", "4"}, {"other/D", "5"}}));
    iam->catalog().transact([](catalog::IamState& state) {
        // Replaces the whole entry with one whose value is a number, which does not decode.
        state.account_settings.put(std::string(properties_key), json{{"ns/A", 1}});
    });
    EXPECT_EQ(error_of([&] {
                  // The damaged key is not the one being merged, but the stored entry is decoded
                  // as a whole, so the merge fails anyway.
                  merge_account_properties(iam->catalog(), {{"ns/B", "2"}});
              }).code,
              "ServiceFailure");
    // A failed merge must leave the entry as it was and not replace it with just the new keys.
    EXPECT_EQ(iam->catalog().read([](const catalog::IamState& state) {
        return *state.account_settings.find(properties_key);
    }),
              json({{"ns/A", 1}}));
}

}  // namespace
}  // namespace quoravin::services::iam::standalone
