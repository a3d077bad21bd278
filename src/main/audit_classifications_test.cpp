// Every test of this executable sees the audit classifications that the server installs at
// start, so the audit and IAM tests name calls as the server does.
#include <gtest/gtest.h>

#include "main/services.hpp"
#include "routes/gateway/registry_reads.hpp"
#include "services/observability/registry/registry.hpp"

namespace quoravin {
namespace {

namespace registry = services::observability::registry;

const bool classifications_installed = [] {
    registry::install(audit_classifications());
    return true;
}();

// Each service's own descriptor says how its calls are named; the rules of services not built
// yet come from their pending rows, and a member of a family without a row of its own is named
// by the family's.
TEST(AuditClassifications, EveryServiceNamesItsOwnCalls) {
    ASSERT_TRUE(classifications_installed);
    struct Case {
        std::string service, method, path, target;
        std::optional<registry::Operation> expected;
    };
    const Case cases[] = {
        {"dynamodb", "POST", "/", "DynamoDB_20120810.PutItem",
         registry::Operation{"PutItem", false, false}},
        {"lambda", "POST", "/2015-03-31/functions/f/invocations", "",
         registry::Operation{"Invoke", false, false}},
        {"s3", "GET", "/b/k", "", registry::Operation{"GetObject", true, false}},
        {"s3tables", "GET", "/buckets", "", registry::Operation{"ListTableBuckets", true, true}},
        {"route53", "GET", "/2013-04-01/hostedzone", "",
         registry::Operation{"ListHostedZones", true, true}},
        {"logs", "POST", "/", "Other.CreateLogGroup", std::nullopt},
        {"monitoring", "POST", "/", "GraniteServiceVersion20100801.ListMetrics", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service + " " + c.method + " " + c.path);
        AwsRequest request;
        request.region = Region("us-east-1");
        request.service = ServiceName(c.service);
        request.method = c.method;
        request.path = c.path;
        if (!c.target.empty()) request.headers["x-amz-target"] = c.target;
        EXPECT_EQ(routes::gateway::registry_reads::operation(request), c.expected);
    }
    EXPECT_FALSE(registry::audited("alb"));
    EXPECT_FALSE(registry::audited("execute-api"));
    EXPECT_TRUE(registry::audited("s3"));
    EXPECT_TRUE(registry::audited("unknown"));
}

}  // namespace
}  // namespace quoravin
