// Sends arbitrary bytes as the body of an EventBridge call (the first byte picks the operation)
// through the endpoint to the service, over a state that holds a custom bus and a rule, so that
// the member checks, PutRule's pattern and schedule reading, PutTargets with Input and
// InputPath, and TestEventPattern are reached.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "routes/events/events_endpoint.hpp"
#include "services/events/service.hpp"
#include "services/ids/id_source.hpp"

namespace {

constexpr std::string_view operations[] = {
    "PutRule",          "PutTargets",     "TestEventPattern",  "RemoveTargets",
    "DescribeRule",     "ListRules",      "ListTargetsByRule", "CreateEventBus",
    "DescribeEventBus", "ListEventBuses", "EnableRule",        "DisableRule",
    "PutEvents",        "DeleteRule",     "DeleteEventBus",    "Foo"};

const auto fuzz_clock = std::make_shared<quoravin::services::clock::ManualClock>(
    quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000)));

// A fresh state every few thousand inputs, so that what earlier inputs created stays small.
std::unique_ptr<quoravin::services::events::service::EventBridge> seeded() {
    quoravin::services::events::service::EventBridgeParts parts;
    parts.account = "123456789012";
    parts.ids = std::make_shared<quoravin::services::ids::SequentialIds>();
    parts.clock = fuzz_clock;
    auto service = std::make_unique<quoravin::services::events::service::EventBridge>(parts);
    const quoravin::Region region("us-east-1");
    service->event_buses().create_bus(region, "orders");
    quoravin::services::events::service::NewRule rule;
    rule.name = "r1";
    rule.bus = "orders";
    rule.event_pattern = R"({"source":["my.app"],"detail":{"n":[{"numeric":[">",0]}]}})";
    service->put_rule(region, rule);
    service->put_targets(region, std::string("orders"), "r1",
                         {{"t1", "arn:aws:lambda:us-east-1:123456789012:function:f",
                           std::string(R"({"a":1})"), std::nullopt, std::nullopt}});
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<quoravin::services::events::service::EventBridge> service;
    static std::size_t runs = 0;
    if (runs++ % 4096 == 0) service = seeded();
    if (size == 0) return 0;
    const std::string_view operation = operations[data[0] % std::size(operations)];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("events");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "AWSEvents." + std::string(operation);
    request.body = body;
    (void)quoravin::routes::events::answer(*service, request);
    fuzz_clock->advance(std::chrono::milliseconds(1));
    return 0;
}
