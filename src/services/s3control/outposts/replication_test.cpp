/*
 * Checks that the five calls of a handle give the same refusal when there is no service behind it.
 */
#include "services/s3control/outposts/replication.hpp"

#include <gtest/gtest.h>

#include "services/s3control/s3control.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3control::outposts {
namespace {

using test_support::expect_refusal;

TEST(ControlReplication, EveryCallIsRefusedOnceS3ControlIsGone) {
    // An empty weak_ptr locks to null just as an expired one does, so no service has to be built
    // and destroyed.
    const ControlReplication handle{std::weak_ptr<const ControlComponents>()};
    const test_support::Refusal refused{"AccessDenied", "S3 delivery destination permission denied",
                                        403};
    const models::s3control::DataRequest request;
    expect_refusal([&] { handle.regional_dataplane_resource("outposts-a", "k"); }, refused);
    expect_refusal([&] { handle.regional_authorization("us-east-1", "arn"); }, refused);
    expect_refusal([&] { handle.resolve_access_point("apa"); }, refused);
    expect_refusal(
        [&] {
            // Made-up arguments are enough, since control() throws before the access point is
            // looked up.
            handle.check_access_point(request, {"arn", "outposts-a"}, "k", "s3:X");
        },
        refused);
    expect_refusal([&] { handle.authorization(request, "s3:X", "arn"); }, refused);
}

}  // namespace
}  // namespace quoravin::services::s3control::outposts
