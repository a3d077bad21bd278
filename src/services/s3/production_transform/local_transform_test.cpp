/*
 * Checks the two free functions that decide by ARN text alone, so no IAM or Lambda service has to
 * be built. The first test runs a table of role and caller pairs through writer_matches; the
 * second takes one good ARN apart with function_reference and expects the same refusal for each
 * bad one.
 */
#include "services/s3/production_transform/local_transform.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::services::s3::production_transform {
namespace {

constexpr std::string_view account = "123456789012";

TEST(LocalTransformWriter, SessionsOfTheRoleMatch) {
    struct Row {
        std::string_view role, caller;
        bool matches;
    };
    // The false rows each break one rule: a path kept in the session ARN, an empty session, a
    // slash in the session, a longer role name, a role ARN in place of a session, another account,
    // and a role without a name.
    const Row rows[] = {
        {"arn:aws:iam::123456789012:role/fn-role",
         "arn:aws:sts::123456789012:assumed-role/fn-role/object-lambda", true},
        {"arn:aws:iam::123456789012:role/team/Transformer",
         "arn:aws:sts::123456789012:assumed-role/Transformer/any", true},
        {"arn:aws:iam::123456789012:role/team/Transformer",
         "arn:aws:sts::123456789012:assumed-role/team/Transformer/any", false},
        {"arn:aws:iam::123456789012:role/fn-role",
         "arn:aws:sts::123456789012:assumed-role/fn-role/", false},
        {"arn:aws:iam::123456789012:role/fn-role",
         "arn:aws:sts::123456789012:assumed-role/fn-role/a/b", false},
        {"arn:aws:iam::123456789012:role/fn-role",
         "arn:aws:sts::123456789012:assumed-role/fn-roles/x", false},
        {"arn:aws:iam::123456789012:role/fn-role", "arn:aws:iam::123456789012:role/fn-role",
         false},
        {"arn:aws:iam::999999999999:role/fn-role",
         "arn:aws:sts::999999999999:assumed-role/fn-role/x", false},
        {"arn:aws:iam::123456789012:role/", "arn:aws:sts::123456789012:assumed-role//x", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(writer_matches(account, row.role, row.caller), row.matches)
            << row.role << " " << row.caller;
    }
}

TEST(LocalTransformFunction, OnlyFullArnsOfTheAccount) {
    const auto [region, reference] = function_reference(
        account, "arn:aws:lambda:us-west-2:123456789012:function:upper");
    EXPECT_EQ(region, "us-west-2");
    EXPECT_EQ(reference.name, "upper");
    const test_support::Refusal denied{"AccessDenied",
                                       "Object Lambda execution permission denied", 403};
    // These stop at the field check, before the reference is parsed: too few fields (one, three
    // and, in the last, six), another account, or a service other than lambda.
    for (const char* arn : {"upper", "123456789012:function:upper",
                            "arn:aws:lambda:us-west-2:999999999999:function:upper",
                            "arn:aws:sqs:us-west-2:123456789012:function:upper",
                            "arn:aws:lambda:us-west-2:123456789012:upper"}) {
        EXPECT_EQ(test_support::refusal_of([&] { function_reference(account, arn); }), denied)
            << arn;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::production_transform
