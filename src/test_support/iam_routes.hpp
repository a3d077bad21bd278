// What the route tests of IAM share: the endpoint over a directory stored in a fresh temporary
// folder, and the call of one action through it. Included only by tests; one fixture a test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "routes/iam/iam.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::routes::iam::route_tests {

class StoredEndpoint : public ::testing::Test {
  protected:
    // The reply nodes of `action` as the endpoint answers it, with no verified user.
    Nodes call(std::string_view action, models::request::Pairs pairs = {}) const {
        return endpoint.route(action, QueryParams(std::move(pairs)), std::nullopt, std::nullopt);
    }

    test_support::StoredIam stored;
    std::shared_ptr<Iam> directory = stored.open();
    IamEndpoint endpoint{directory};
};

}  // namespace quoravin::routes::iam::route_tests
