#include "main/services.hpp"

#include <gtest/gtest.h>

namespace quoravin {
namespace {

// Requests that tests build away from a gateway read the registered services' rules (their
// protocols, their IAM action rows), as the server's do once it has registered its services.
class KnownServices final : public ::testing::Environment {
  public:
    void SetUp() override { know_services(); }
};

[[maybe_unused]] ::testing::Environment* const known_services =
    ::testing::AddGlobalTestEnvironment(new KnownServices);

}  // namespace
}  // namespace quoravin
