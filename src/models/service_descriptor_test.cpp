/*
 * Checks a service registry through its visible effects: the order in which start and stop
 * callbacks run, and which entry holds a name after it is added twice. The first test has the
 * callbacks write to one log and compares the whole log at the end. The second reads entries back
 * by index and by name.
 */
#include "models/service_descriptor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravin::models::service {
namespace {

TEST(ServiceRegistry, StartsInOrderAndStopsEachStageInReverse) {
    std::vector<std::string> log;
    auto described = [&](std::string name) {
        ServiceDescriptor out;
        out.name = name;
        // The name is captured by value because the callback outlives this call; the log is
        // captured by reference.
        out.start = [&log, name](const Serving& serving) {
            log.push_back("start " + name + " " + std::to_string(serving.max_connections));
        };
        out.stop = [&log, name](Stopping stage, const Serving&) {
            log.push_back((stage == Stopping::requested ? "requested " : "drained ") + name);
        };
        return out;
    };
    ServiceRegistry registry;
    registry.add(described("first")).add(described("second"));
    // Placed before "third", so its empty callbacks must be skipped without ending the walk early.
    ServiceDescriptor quiet;  // no start, no stop
    quiet.name = "quiet";
    registry.add(quiet).add(described("third"));

    const Serving serving{8, std::chrono::milliseconds(10)};
    registry.start(serving);
    registry.stop(Stopping::requested, serving);
    registry.stop(Stopping::drained, serving);
    EXPECT_EQ(log,
              (std::vector<std::string>{"start first 8", "start second 8", "start third 8",
                                        "requested third", "requested second", "requested first",
                                        "drained third", "drained second", "drained first"}));
}

TEST(ServiceRegistry, ALaterDescriptorTakesTheNamesPlace) {
    ServiceRegistry registry;
    for (const char* name : {"a", "b", "c"}) {
        ServiceDescriptor rules;
        rules.name = name;
        registry.add(rules);
    }
    ServiceDescriptor built;
    built.name = "b";
    built.audited = false;
    registry.add(built);
    // Four adds with one repeated name leave three entries: the second "b" replaces the first at
    // index 1.
    ASSERT_EQ(registry.all().size(), 3u);
    EXPECT_EQ(registry.all()[1].name, "b");
    EXPECT_FALSE(registry.all()[1].audited);
    EXPECT_EQ(registry.find("b"), &registry.all()[1]);
    EXPECT_EQ(registry.find("d"), nullptr);
    EXPECT_EQ(registry.endpoint("b"), nullptr);  // rules alone: not built
}

}  // namespace
}  // namespace quoravin::models::service
