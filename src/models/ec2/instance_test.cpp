/*
 * Checks the state names and codes, and how StateReason::internal flattens and caps a failure
 * text. The expected messages leave out the fixed prefix, which the loop adds.
 */
#include "models/ec2/instance.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::models::ec2::instance {
namespace {

TEST(InstanceState, NamesAndCodes) {
    EXPECT_EQ(state_name(InstanceState::pending), "pending");
    EXPECT_EQ(state_name(InstanceState::shutting_down), "shutting-down");
    EXPECT_EQ(state_name(InstanceState::stopped), "stopped");
    // The ordinal of stopped is 5, and 5 * 16 is 80.
    EXPECT_EQ(state_code(InstanceState::stopped), 80);
}

TEST(StateReason, InternalJoinsTheTrimmedNonBlankLines) {
    const struct {
        std::string failure;
        std::string message;
    } cases[] = {
        {"launch failed\n\n  image missing  \r\n", "launch failed; image missing"},
        {"", ""},
        {" \r\n\t\n", ""},
        {"one", "one"},
        {"a\r\rb\n", "a\r\rb"},  // only the carriage return before a line feed goes
        {"\xE3\x80\x80wide\xC2\xA0\nnext\xE2\x80\xA9", "wide; next"},  // U+3000, U+00A0, U+2029
        {"bad \xFF\n", "bad \xFF"},  // ill-formed bytes are kept, never taken for space
    };
    for (const auto& c : cases) {
        const auto reason = StateReason::internal(c.failure);
        EXPECT_EQ(reason.code, "Server.InternalError");
        // A failure with nothing but white space leaves the bare prefix, including its trailing
        // space.
        EXPECT_EQ(reason.message, "Server.InternalError: " + c.message) << c.failure;
    }
}

TEST(StateReason, InternalCapsTheWholeMessage) {
    // With the 22-byte prefix the message would be 2022 bytes, well over the cap.
    const auto reason = StateReason::internal(std::string(2000, 'x'));
    EXPECT_EQ(reason.message.size(), 1024u);
    EXPECT_EQ(reason.message.substr(0, 22), "Server.InternalError: ");
    // The marker takes 15 bytes, 3 for the ellipsis in UTF-8 and 12 for " (truncated)", so it
    // starts at 1024 - 15 = 1009 and counts towards the cap.
    EXPECT_EQ(reason.message.substr(1009), "\xE2\x80\xA6 (truncated)");
}

}  // namespace
}  // namespace quoravin::models::ec2::instance
