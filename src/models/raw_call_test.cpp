#include "models/raw_call.hpp"

#include <gtest/gtest.h>

namespace quoravin::models::raw_call {
namespace {

TEST(RawCall, RepeatedHeadersJoinWithCommaAsSigningDefinesThem) {
    RawCall call;
    call.add_header("X-Amz-Meta-Tag", " one ");
    call.add_header("x-amz-meta-tag", "two  words ");
    call.add_header("X-AMZ-META-TAG", "three");
    call.add_header("Host", " example.com ");
    EXPECT_EQ(call.header("x-amz-meta-tag"), "one,two  words,three");
    EXPECT_EQ(call.header("host"), " example.com ");  // a single value stays as received
    EXPECT_FALSE(call.header("Host"));                // lookups take the lower-case name
}

}  // namespace
}  // namespace quoravin::models::raw_call
