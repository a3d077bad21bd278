#include "services/s3/gates.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::s3 {
namespace {

TEST(S3Gates, HeldNameSharesItsGateAndReleasedNameIsForgotten) {
    Gates gates;
    auto held = gates.gate("bucket");
    EXPECT_EQ(gates.gate("bucket"), held);
    EXPECT_NE(gates.gate(""), held);  // the empty name is a name of its own
    held.reset();
    auto other = gates.gate("other");  // prunes the released names
    EXPECT_EQ(gates.size(), 1u);
    auto again = gates.gate("bucket");  // a fresh gate under the released name
    EXPECT_EQ(gates.size(), 2u);
}

TEST(S3Gates, KeyGateNamesNeverMeetBucketNames) {
    const std::string name = key_gate_name("b", "k");
    EXPECT_EQ(name, std::string("\0key\0b\0k", 8));
    Gates gates;
    EXPECT_NE(gates.gate(name), gates.gate("b"));
}

}  // namespace
}  // namespace quoravin::services::s3
