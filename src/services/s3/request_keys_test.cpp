/*
 * Checks that the fixed keys overwrite what a context already holds.
 */
#include "services/s3/request_keys.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::s3::request_keys {
namespace {

TEST(S3RequestKeys, FixedKeysAndReplacement) {
    // Starting from two values shows that the whole list is replaced, not just its first entry.
    Context context{{"aws:SecureTransport", {"true", "x"}}};
    add_fixed(context, "000000000000");
    EXPECT_EQ(context, (Context{{"aws:ResourceAccount", {"000000000000"}},
                                {"aws:SecureTransport", {"false"}},
                                {"s3:ResourceAccount", {"000000000000"}}}));
}

}  // namespace
}  // namespace quoravin::services::s3::request_keys
