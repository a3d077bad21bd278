// Test helper: a table of the authorization targets a service's request layer answers, one row
// an operation and its input with the targets expected (none: no operation of the service), and
// the check of every row against the layer's `targets`. Included only by tests; stateless.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "routes/actions/action_map.hpp"

namespace quoravin::test_support {

struct TargetCase {
    std::string operation;
    nlohmann::json input;
    std::optional<routes::actions::Targets> expected;
};

// Each row's `targets_of(operation, scope, Input(input))` against its expected targets, named
// by the row's operation and input.
template <class TargetsOf>
void expect_targets(std::span<const TargetCase> cases, const routes::actions::Scope& scope,
                    TargetsOf&& targets_of) {
    for (const auto& c : cases) {
        EXPECT_EQ(targets_of(c.operation, scope, routes::actions::Input(c.input)), c.expected)
            << c.operation << c.input.dump();
    }
}

}  // namespace quoravin::test_support
