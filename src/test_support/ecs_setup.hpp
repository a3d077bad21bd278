// Test helpers for an ECS service under test: images that resolve to themselves, and the task
// relay settings the tests' engine (EcsContainers) plays. Included only by tests; stateless.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "services/ecs/runtime/runtime.hpp"
#include "services/images/image_resolution.hpp"

namespace quoravin::test_support {

// Every image resolves to itself.
class SameImages final : public services::images::ImageResolution {
  public:
    std::string resolve(std::string_view image) const override { return std::string(image); }
};

// The relay settings of a test: relay directories under `directory`/relay, run as 1000:1000,
// the owner label "me".
inline services::ecs::runtime::RelaySettings test_relay(const std::filesystem::path& directory) {
    services::ecs::runtime::RelaySettings relay;
    relay.root = directory / "relay";
    relay.user = "1000:1000";
    relay.owner = "me";
    return relay;
}

}  // namespace quoravin::test_support
