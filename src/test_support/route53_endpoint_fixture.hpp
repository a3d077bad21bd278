// The Route 53 endpoint over zones on a store in memory and a log in a temporary directory, for
// the endpoint's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "routes/route53/route53_endpoint.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/route53/zones.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::routes::route53::fixture {

// Each test gets its own zones service, started in SetUp on a manual clock with a fixed start and
// stopped in TearDown, so no zone carries over between tests. Requests go through `send`, which
// calls the endpoint directly without a server, and `create` builds on it to give tests a zone id
// for later paths. The endpoint shares ownership of the service, so a test may also reach `hosted`
// directly and see the same zones.
class EndpointZones : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace zones = services::route53::zones;
        hosted = std::make_shared<zones::HostedZones>(
            std::make_shared<services::clock::ManualClock>(
                services::clock::WallTime(std::chrono::seconds(1'714'564'800))),
            std::make_shared<services::ids::RandomIds>(), "123456789012/route53");
        hosted->start(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                      std::make_shared<clients::catalog::ChangeLog>(
                          directory.path(), "route53", "123456789012/route53", nullptr,
                          clients::catalog::ChangeLog::Options{}));
        endpoint = std::make_unique<Route53Endpoint>(hosted);
    }
    void TearDown() override { hosted->stop(); }

    AwsResponse send(std::string method, std::string path, std::string body = "",
                     models::request::Pairs query = {}) {
        AwsRequest request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.body = std::move(body);
        request.query = std::move(query);
        request.request_id = "req-2";
        return endpoint->respond(request);
    }
    // The zone id of a new zone.
    std::string create(const std::string& name, const std::string& more = "") {
        const auto reply =
            send("POST", "/2013-04-01/hostedzone",
                 "<CreateHostedZoneRequest><Name>" + name + "</Name><CallerReference>" + name +
                     "</CallerReference>" + more + "</CreateHostedZoneRequest>");
        // Not fatal: after another status the body is printed and the lines below still run.
        EXPECT_EQ(reply.status, 201) << reply.body.str();
        const auto body = reply.body.str();
        // The marker is 16 characters long, so a match at 100 puts `at` at 116, the first
        // character of the id; the id is returned without its "/hostedzone/" prefix.
        const auto at = body.find("<Id>/hostedzone/") + 16;
        return body.substr(at, 18);
    }

    // Declared first and so destroyed last, after the endpoint and the zones whose change log was
    // given its path.
    test_support::TempDirectory directory;
    std::shared_ptr<services::route53::zones::HostedZones> hosted;
    std::unique_ptr<Route53Endpoint> endpoint;
};

}  // namespace quoravin::routes::route53::fixture
