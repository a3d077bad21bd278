/*
 * Exercises the policy operations of users and groups through the Iam object, from the size and
 * count limits to the order in which bad input is refused. Each test starts with one user and one
 * group in a fresh store, and adds managed policies straight to the catalog state when it needs
 * more of them. Changes go through the long-lived object, while many of the checks open a second
 * one on the same store, so that they see what was stored and not only what the first object
 * holds. Refusals are compared by code and message, which also fixes which of several possible
 * errors comes first.
 */
#include <gtest/gtest.h>

#include "test_support/error_of.hpp"
#include "test_support/refusal.hpp"
#include "models/iam/records.hpp"
#include "services/iam/principals/component.hpp"
#include "test_support/sized_policy.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::directory {
namespace {

using nlohmann::json;
using test_support::error_of;
using test_support::identity_policy_of;

constexpr const char* admin_policy = "arn:aws:iam::aws:policy/AdministratorAccess";
constexpr const char* read_only_policy = "arn:aws:iam::aws:policy/ReadOnlyAccess";

class PoliciesTest : public ::testing::Test {
  protected:
    // It is declared before the Iam object because members are initialized in order and the next
    // one is opened from it.
    test_support::StoredIam stored;
    std::shared_ptr<Iam> iam = stored.open();

    void SetUp() override {
        iam->principals().create_principal("user", "bob", "/", {}, std::nullopt);
        iam->principals().create_principal("group", "devs", "/", {}, std::nullopt);
    }

    // A customer managed policy stored directly in the state.
    void managed(const std::string& name) {
        // The ARN serves as the key as well as a field, and attaching looks a policy up by that
        // key. The tests build the same ARN from the name.
        iam->catalog().transact([&](catalog::IamState& state) {
            models::iam::ManagedPolicy policy;
            policy.name = name;
            policy.arn = "arn:aws:iam::123456789012:policy/" + name;
            policy.path = "/";
            policy.document = identity_policy_of(80);
            state.policies.put(policy.arn, policy);
        });
    }
};

TEST_F(PoliciesTest, InlineDocumentsAndTheirLimits) {
    // A document of exactly the user limit, 2048, is accepted; the next call is one over and is
    // refused.
    iam->principals().put_principal_policy("user", "bob", "big", identity_policy_of(2048, 900));
    const auto one = error_of([&] {
        // The refusal comes from the check of the single document, before the transaction starts,
        // so its message differs from that of the aggregate limit below.
        iam->principals().put_principal_policy("user", "bob", "big", identity_policy_of(2049));
    });
    EXPECT_EQ(one.code, "LimitExceeded");
    EXPECT_EQ(one.message, "Policy document exceeds size limit");
    EXPECT_EQ(one.status, 409);
    // Groups have the larger limit of 5120, again tested at the limit and one above it.
    iam->principals().put_principal_policy("group", "devs", "big", identity_policy_of(5120));
    EXPECT_EQ(error_of([&] {
                  iam->principals().put_principal_policy("group", "devs", "big",
                                                         identity_policy_of(5121));
              }).message,
              "Policy document exceeds size limit");

    // Replacing the document of 2048 brings the total down to 1500. Adding 600 would make 2100,
    // over the 2048 for all documents together, although each one fits by itself.
    iam->principals().put_principal_policy("user", "bob", "big", identity_policy_of(1500));
    const auto aggregate = error_of([&] {
        iam->principals().put_principal_policy("user", "bob", "second", identity_policy_of(600));
    });
    EXPECT_EQ(aggregate.code, "LimitExceeded");
    EXPECT_EQ(aggregate.message, "Inline policy aggregate size limit exceeded");
    EXPECT_EQ(aggregate.status, 409);
    iam->principals().put_principal_policy("user", "bob", "big",
                                           identity_policy_of(1300));  // the replaced one drops out
    // The total is now 1300 + 600 = 1900, and the 80 of the next policy makes 1980, still within
    // 2048.
    iam->principals().put_principal_policy("user", "bob", "second", identity_policy_of(600));
    iam->principals().put_principal_policy("user", "bob", "Second",
                                           identity_policy_of(80));  // case names another

    const auto reopened = stored.open();
    EXPECT_EQ(reopened->principals().principal_policy("user", "bob", "second"),
              identity_policy_of(600));
    // The three are "big", "second" and "Second"; the refused puts added no further entry.
    EXPECT_EQ(reopened->principals().principal("user", "bob").at("inline").size(), 3u);
    iam->principals().delete_principal_policy("user", "bob", "Second");
    // Only the exact name was deleted, so reading "Second" now fails, and deleting it again must
    // give the same message as reading it.
    const auto gone =
        error_of([&] { iam->principals().principal_policy("user", "bob", "Second"); });
    EXPECT_EQ(gone.code, "NoSuchEntity");
    EXPECT_EQ(gone.message, "The inline policy with name Second cannot be found.");
    EXPECT_EQ(error_of([&] {
                  iam->principals().delete_principal_policy("user", "bob", "Second");
              }).message,
              gone.message);
}

TEST_F(PoliciesTest, MalformedDocumentsAndNames) {
    // The document is well-formed JSON, but a policy held by an identity may not have a
    // "Principal" element. The second row fails earlier, as "{" is not complete JSON.
    const std::string with_principal =
        R"({"Statement":[{"Effect":"Allow","Principal":"*","Action":"s3:*","Resource":"*"}]})";
    const std::vector<test_support::RefusalRow> cases = {
        {[&] { iam->principals().put_principal_policy("user", "bob", "p", with_principal); },
         "MalformedPolicyDocument", "Invalid IAM policy document"},
        {[&] { iam->principals().put_principal_policy("user", "bob", "p", "{"); },
         "MalformedPolicyDocument", "Invalid IAM policy document"},
        {[&] {
             iam->principals().put_principal_policy("user", "b b", "p p", identity_policy_of(80));
         },
         "ValidationError", "Invalid IAM entity name"},
        {[&] {
             // The names and the document are valid here, so the call gets as far as the
             // transaction and fails on the user lookup.
             iam->principals().put_principal_policy("user", "nobody", "p", identity_policy_of(80));
         },
         "NoSuchEntity", "The user with name nobody cannot be found."},
        {[&] { iam->principals().principal_policy("group", "devs", "p"); }, "NoSuchEntity",
         "The inline policy with name p cannot be found."},
    };
    test_support::expect_refusals(cases);
    // The refused puts left bob with an empty object of inline policies in the store.
    EXPECT_EQ(stored.open()->principals().principal("user", "bob").at("inline"), json::object());
}

TEST_F(PoliciesTest, AttachingIsIdempotentAndLimited) {
    iam->principals().attach_principal_policy("user", "bob", admin_policy, true);
    iam->principals().attach_principal_policy("user", "bob", admin_policy, true);
    // The braces make a JSON array with one element, so this checks that the second attachment
    // added no duplicate.
    EXPECT_EQ(stored.open()->principals().principal("user", "bob").at("attached"),
              json{admin_policy});

    iam->principals().attach_principal_policy("group", "devs", read_only_policy, true);
    managed("pa");
    managed("pA");
    // They are attached with "pa" first, so the order expected below can only come from sorting.
    for (const char* name : {"pa", "pA"}) {
        iam->principals().attach_principal_policy(
            "group", "devs", std::string("arn:aws:iam::123456789012:policy/") + name, true);
    }
    const auto listed = iam->principals().attached_principal_policies("group", "devs");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].at("name"), "pA");  // byte order: upper case first
    EXPECT_EQ(listed[1].at("name"), "pa");
    // The ARNs are sorted whole, not the names: "arn:aws:iam::1..." comes before
    // "arn:aws:iam::aws...", which puts this policy last although it was attached first.
    EXPECT_EQ(listed[2], (json{{"arn", read_only_policy}, {"name", "ReadOnlyAccess"}}));

    // Together with the policy attached above, these nine bring bob to ten, the most that can be
    // attached.
    for (int i = 0; i < 9; ++i) {
        managed("p" + std::to_string(i));
        iam->principals().attach_principal_policy(
            "user", "bob", "arn:aws:iam::123456789012:policy/p" + std::to_string(i), true);
    }
    managed("eleventh");
    const auto limit = error_of([&] {
        iam->principals().attach_principal_policy(
            "user", "bob", "arn:aws:iam::123456789012:policy/eleventh", true);
    });
    EXPECT_EQ(limit.code, "LimitExceeded");
    EXPECT_EQ(limit.message, "Managed policy attachment limit exceeded");
    EXPECT_EQ(limit.status, 409);
    // At the limit, attaching a policy that is already there still succeeds, because no entry is
    // added.
    EXPECT_NO_THROW(iam->principals().attach_principal_policy("user", "bob", admin_policy, true));

    iam->principals().attach_principal_policy("user", "bob", admin_policy, false);
    // The policy itself still exists, so the second detach passes the policy lookup and the error
    // names the attachment instead.
    const auto detached = error_of(
        [&] { iam->principals().attach_principal_policy("user", "bob", admin_policy, false); });
    EXPECT_EQ(detached.code, "NoSuchEntity");
    EXPECT_EQ(detached.message,
              std::string("The policy attachment with name ") + admin_policy + " cannot be found.");
}

TEST_F(PoliciesTest, AttachmentRefusals) {
    const std::string service_role = "arn:aws:iam::aws:policy/aws-service-role/AnyRole";
    const std::vector<test_support::RefusalRow> cases = {
        {[&] { iam->principals().attach_principal_policy("user", "bob", service_role, true); },
         "PolicyNotAttachable", "Service-linked role policies cannot be attached to principals"},
        // Detach does not refuse the form; the policy is simply not there.
        {[&] { iam->principals().attach_principal_policy("user", "bob", service_role, false); },
         "NoSuchEntity", "The policy with name " + service_role + " cannot be found."},
        {[&] { iam->principals().attach_principal_policy("user", "nobody", admin_policy, true); },
         "NoSuchEntity", "The user with name nobody cannot be found."},
        {[&] {
             // Neither the user nor the policy exists, and the policy is the one reported. The row
             // above, with a policy that does exist, reaches the user lookup.
             iam->principals().attach_principal_policy("user", "nobody",
                                                       "arn:aws:iam::123456789012:policy/x", true);
         },
         "NoSuchEntity",
         "The policy with name arn:aws:iam::123456789012:policy/x cannot be found."},
        {[&] {
             // The "x" stands where the account belongs, so the ARN fails its format check before
             // any lookup.
             iam->principals().attach_principal_policy("group", "devs", "arn:aws:iam::x:policy/y",
                                                       true);
         },
         "ValidationError", "Invalid IAM policy ARN"},
        {[&] { iam->principals().put_user_boundary("bob", "arn:aws:iam:eu-west-1:aws:policy/y"); },
         "ValidationError", "Invalid IAM policy ARN"},
        {[&] { iam->principals().put_user_boundary("bob", service_role); }, "PolicyNotAttachable",
         "Service-linked role policies cannot be attached to principals"},
        {[&] {
             // Setting a boundary keeps the same order as attaching: the missing policy is
             // reported before the missing user.
             iam->principals().put_user_boundary("nobody", "arn:aws:iam::123456789012:policy/x");
         },
         "NoSuchEntity",
         "The policy with name arn:aws:iam::123456789012:policy/x cannot be found."},
    };
    test_support::expect_refusals(cases);
}

TEST_F(PoliciesTest, UserBoundary) {
    iam->principals().put_user_boundary("bob", admin_policy);
    EXPECT_EQ(stored.open()->principals().principal("user", "bob").at("permissions_boundary"),
              admin_policy);
    iam->principals().put_user_boundary("bob", std::nullopt);
    // Clearing a boundary that is already clear is no error.
    iam->principals().put_user_boundary("bob", std::nullopt);
    // A cleared boundary stays in the record as null; at() would throw if the key were left out.
    EXPECT_TRUE(
        stored.open()->principals().principal("user", "bob").at("permissions_boundary").is_null());
}

}  // namespace
}  // namespace quoravin::services::iam::directory
