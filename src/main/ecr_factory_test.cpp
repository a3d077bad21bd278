#include "main/ecr_factory.hpp"

#include <gtest/gtest.h>

#include "models/failure.hpp"

namespace quoravin {
namespace {

TEST(EcrFactory, OnlyARegistryPortLetsTheServerStart) {
    EXPECT_NO_THROW(check_registry_port({"registry:2", 1}));
    EXPECT_NO_THROW(check_registry_port({"registry:2", 65535}));
    try {
        check_registry_port({"registry:2", 0});
        ADD_FAILURE() << "port 0 accepted";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "ecr.registry_port must be 1-65535");
    }
}

}  // namespace
}  // namespace quoravin
