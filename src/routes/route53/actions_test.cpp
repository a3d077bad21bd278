/*
 * Checks the action and resource that `permissions` derives from a method and path, and the
 * operation that `path_operation` gives the audit. The first test runs a table through
 * `target_of`, which turns a result or a refusal into one line of text, so both are compared in
 * the same way. The second compares whole audit records directly.
 */
#include "routes/route53/actions.hpp"

#include <gtest/gtest.h>

#include "routes/route53/descriptor.hpp"
#include "test_support/refusal.hpp"
#include "test_support/rest_calls.hpp"

namespace quoravin::routes::route53 {
namespace {

using test_support::outcome_line;

// "action on resource", or the refusal.
std::string target_of(const std::string& method, const std::string& path) {
    // The work runs inside the lambda so that an AwsError thrown by `permissions` becomes the line
    // to compare instead of ending the test.
    return outcome_line([&] {
        const auto targets = permissions(test_support::rest_call(method, path));
        std::string line;
        // Targets are joined without a separator, so a second target would lengthen the line and
        // fail the comparison.
        for (const auto& target : targets) line += target.action + " on " + target.resource;
        return line;
    });
}

// An encoded slash does not split a segment: "%2Fhostedzone%2FZ1" is one id, which loses its
// prefix and leaves "Z1". Extra slashes at either end of the path are accepted, while an empty
// segment in the middle, a lower-case method, another version or an unlisted tag type is refused.
TEST(Route53Permissions, ActionAndResource) {
    const struct {
        std::string method;
        std::string path;
        std::string expected;
    } cases[] = {
        {"GET", "/2013-04-01/hostedzonecount", "route53:GetHostedZoneCount on *"},
        {"POST", "/2013-04-01/hostedzone", "route53:CreateHostedZone on *"},
        {"GET", "//2013-04-01/hostedzone//", "route53:ListHostedZones on *"},
        {"GET", "/2013-04-01/hostedzone/Z1",
         "route53:GetHostedZone on arn:aws:route53:::hostedzone/Z1"},
        // The zone the operation acts on, whatever prefix the path carried.
        {"GET", "/2013-04-01/hostedzone/%2Fhostedzone%2FZ1",
         "route53:GetHostedZone on arn:aws:route53:::hostedzone/Z1"},
        {"POST", "/2013-04-01/hostedzone/%2Fhostedzone%2F%2Fhostedzone%2FZ1/rrset",
         "route53:ChangeResourceRecordSets on arn:aws:route53:::hostedzone/Z1"},
        {"DELETE", "/2013-04-01/hostedzone/Z1",
         "route53:DeleteHostedZone on arn:aws:route53:::hostedzone/Z1"},
        {"POST", "/2013-04-01/hostedzone/Z1/disassociatevpc",
         "route53:DisassociateVPCFromHostedZone on arn:aws:route53:::hostedzone/Z1"},
        {"GET", "/2013-04-01/change/%2Fchange%2FC1",
         "route53:GetChange on arn:aws:route53:::change/C1"},
        {"POST", "/2013-04-01/tags/healthcheck/abc",
         "route53:ChangeTagsForResource on arn:aws:route53:::healthcheck/abc"},
        {"GET", "/2013-04-01/tags/hostedzone/%2Fhostedzone%2FZ2",
         "route53:ListTagsForResource on arn:aws:route53:::hostedzone/Z2"},
        {"GET", "/2013-04-01/healthcheck/h1/status",
         "route53:GetHealthCheckStatus on arn:aws:route53:::healthcheck/h1"},
        {"GET", "/2013-04-01/tags/other/abc",
         "InvalidAction: The action GET /2013-04-01/tags/other/abc is not supported by route53"},
        {"GET", "/2013-04-01//hostedzone",
         "InvalidAction: The action GET /2013-04-01//hostedzone is not supported by route53"},
        {"get", "/2013-04-01/hostedzone",
         "InvalidAction: The action get /2013-04-01/hostedzone is not supported by route53"},
        {"GET", "/2012-12-12/hostedzone",
         "InvalidAction: The action GET /2012-12-12/hostedzone is not supported by route53"},
    };
    // The method and path are added to a failure because the rows share one test and the
    // expectation lets the later rows run.
    for (const auto& row : cases) {
        EXPECT_EQ(target_of(row.method, row.path), row.expected) << row.method << " " << row.path;
    }
}

// The first flag follows the method, true for GET and false for POST. A path without an operation
// gives nullopt here, where `permissions` throws.
TEST(Route53Permissions, AuditOperations) {
    EXPECT_EQ(path_operation("GET", "/2013-04-01/hostedzone/Z1/rrset"),
              (models::audit::Operation{"ListResourceRecordSets", true, true}));
    EXPECT_EQ(path_operation("POST", "/2013-04-01/tags/hostedzone/Z1"),
              (models::audit::Operation{"ChangeTagsForResource", false, true}));
    EXPECT_EQ(path_operation("PUT", "/2013-04-01/hostedzone"), std::nullopt);
}

}  // namespace
}  // namespace quoravin::routes::route53
