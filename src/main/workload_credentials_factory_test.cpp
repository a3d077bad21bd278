/*
 * Checks both states of the workloads setting against one IAM directory with sequential ids and a
 * manual clock.
 */
#include "main/workload_credentials_factory.hpp"

#include <gtest/gtest.h>

#include "main/foundation.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin {
namespace {

TEST(WorkloadCredentialsFactory, GivesASourceOnlyWhenWorkloadsAreOn) {
    auto iam = std::make_shared<services::iam::directory::Iam>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>());
    // A default configuration has workloads off; iam is passed by copy, so it is still usable for
    // the second call.
    Foundation foundation;
    EXPECT_FALSE(workload_credentials(foundation, iam));

    foundation.config.iam.workloads.credentials = models::config::WorkloadsConfig::On{
        models::config::EndpointUrl::from("http://host.docker.internal:4566"), "relay:latest"};
    const auto source = workload_credentials(foundation, iam);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->endpoint_url, "http://host.docker.internal:4566");
    // Compares addresses: the source must issue from the directory's own sessions component, not
    // from another instance.
    EXPECT_EQ(source->sessions.get(),
              static_cast<services::workload_identity::WorkloadSessions*>(&iam->sessions()));
}

}  // namespace
}  // namespace quoravin
