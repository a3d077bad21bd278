// What the EC2 router tests share: the service of the test account over one region, and a
// fixture holding the endpoint over such a service in us-east-1 that answers GET queries as
// text and checks a table of refused queries. Included only by tests; one fixture a test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/region.hpp"
#include "routes/ec2/ec2_endpoint.hpp"
#include "services/clock/clock.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/ec2_replies.hpp"

namespace quoravin::routes::ec2::route_tests {

// The EC2 service of the test account in `region` alone, with the image aliases given.
inline std::shared_ptr<services::ec2::Ec2> one_region_ec2(
    const Region& region, services::ids::IdSourceHandle ids, services::clock::ClockHandle clock,
    std::map<std::string, std::string> images = {}) {
    return std::make_shared<services::ec2::Ec2>(test_support::ec2::ec2_account,
                                                RegionCatalog({region}), std::move(images),
                                                std::move(ids), std::move(clock));
}

// A query the endpoint refuses, with the code and message of its error reply.
struct RefusedQuery {
    models::query::Pairs query;
    std::string code;
    std::string message;
};

// The endpoint over a service in us-east-1 with random identifiers and a manual clock.
class EndpointTest : public ::testing::Test {
  protected:
    // The status, a blank, and the body without its XML declaration.
    std::string answer(models::query::Pairs query) const {
        return test_support::ec2::answer(endpoint, region, std::move(query));
    }

    // Each query answered with its error code and message.
    void expect_refused(const std::vector<RefusedQuery>& cases) const {
        for (const auto& c : cases) {
            const auto reply = answer(c.query);
            EXPECT_EQ(test_support::ec2::field(reply, "Code"), c.code)
                << c.query.front().second << " " << reply;
            EXPECT_EQ(test_support::ec2::field(reply, "Message"), c.message) << reply;
        }
    }

    const Region region{"us-east-1"};
    std::shared_ptr<services::ec2::Ec2> ec2 =
        one_region_ec2(region, std::make_shared<services::ids::RandomIds>(),
                       std::make_shared<services::clock::ManualClock>());
    Ec2Endpoint endpoint{ec2};
};

}  // namespace quoravin::routes::ec2::route_tests
