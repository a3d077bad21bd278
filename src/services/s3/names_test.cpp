/*
 * Checks the bucket name rules through a table of names and verdicts, with accepted turning the
 * thrown refusal into a bool.
 */
#include "services/s3/names.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::s3::names {
namespace {

// Also checks the error's code, message and status, so each refused name verifies the whole error.
// An exception of another type passes through and fails the test.
bool accepted(std::string_view name) {
    try {
        validate(name);
        return true;
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "InvalidBucketName");
        EXPECT_EQ(error.message, "The specified bucket is not valid");
        EXPECT_EQ(error.status, 400);
        return false;
    }
}

TEST(BucketNames, FollowEveryRule) {
    // Most refused names break one rule, next to accepted neighbours such as 63 against 64
    // letters. The last name is given its length of 4 so that the zero byte stays in it; without
    // that it would be "ab" and fail for length instead.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"abc", true},
        {std::string(63, 'a'), true},
        {"a-b.c9", true},
        {"192.168.05.4", true},  // a leading zero: no IPv4 address
        {"1.2.3", true},
        {"1.2.3.4.5", true},
        {"256.1.1.1", true},
        {"ab", false},
        {std::string(64, 'a'), false},
        {"My-bucket", false},
        {"Bad", false},
        {"-abc", false},
        {"abc-", false},
        {".abc", false},
        {"a..b", false},
        {"a_b", false},
        {"192.168.5.4", false},
        {"192.168.0.1", false},
        {"0.0.0.0", false},
        {"xn--abc", false},
        {"xn--a", false},
        {"sthree-abc", false},
        {"amzn-s3-demo-x", false},
        {"abc-s3alias", false},
        {"abc--ol-s3", false},
        {"abc.mrap", false},
        {"abc--x-s3", false},
        {"abc--table-s3", false},
        {std::string("ab\0c", 4), false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(accepted(name), valid);
    }
}

}  // namespace
}  // namespace quoravin::services::s3::names
