// Sends arbitrary bytes as the body of a PutEvents call through the endpoint to `publish`, over a
// state whose rule takes every event, so that entry decoding (Detail, Time, Resources, the bus),
// the envelope, matching and queuing are reached; the text before the first newline is also
// the Input and the InputPath of a target whose payload is computed from a published envelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "routes/events/events_endpoint.hpp"
#include "services/background/background.hpp"
#include "services/events/service.hpp"
#include "services/events/work.hpp"
#include "services/ids/id_source.hpp"

namespace {

namespace events = quoravin::services::events;

// Delivery passes would only fail at the missing adapters: they are not run.
class Dropped final : public quoravin::services::background::Background {
  public:
    void submit(quoravin::services::background::Work) override {}
};

const auto fuzz_clock = std::make_shared<quoravin::services::clock::ManualClock>(
    quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000)));

std::unique_ptr<events::service::EventBridge> seeded() {
    events::service::EventBridgeParts parts;
    parts.account = "123456789012";
    parts.ids = std::make_shared<quoravin::services::ids::SequentialIds>();
    parts.clock = fuzz_clock;
    parts.background = std::make_shared<Dropped>();
    auto service = std::make_unique<events::service::EventBridge>(parts);
    const quoravin::Region region("us-east-1");
    service->event_buses().create_bus(region, "orders");
    for (const char* bus : {"default", "orders"}) {
        events::service::NewRule rule;
        rule.name = "all";
        rule.bus = bus;
        rule.event_pattern = R"({"source":[{"prefix":""}],"detail":{"n":[{"exists":false}]}})";
        service->put_rule(region, rule);
        service->put_targets(region, std::string(bus), "all",
                             {{"t1", "arn:aws:lambda:us-east-1:123456789012:function:f",
                               std::nullopt, std::nullopt, std::nullopt}});
    }
    return service;
}

const nlohmann::json envelope = {
    {"account", "123456789012"}, {"detail", {{"a", {1, {{"b", "c"}}}}}}, {"detail-type", "t"},
    {"id", "e"},                 {"region", "us-east-1"},                 {"resources", {"r"}},
    {"source", "s"},             {"time", "2027-01-15T08:00:00Z"},        {"version", "0"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<events::service::EventBridge> service;
    static std::size_t runs = 0;
    if (runs++ % 4096 == 0) service = seeded();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const auto path = text.substr(0, std::min<std::size_t>(newline, 4096));
    for (const bool as_input : {false, true}) {
        events::delivery::Target target{"t", "arn:aws:lambda:us-east-1:123456789012:function:f",
                                        std::nullopt, std::nullopt, std::nullopt};
        (as_input ? target.input : target.input_path) = std::string(path);
        try {
            (void)events::delivery::payload(target, envelope);
        } catch (const quoravin::AwsError& error) {
            if (error.status != 500) std::abort();
        }
    }
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("events");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "AWSEvents.PutEvents";
    request.body = std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
    const auto reply = quoravin::routes::events::answer(*service, request);
    if (reply.status == 200) {
        const auto body = nlohmann::json::parse(reply.body.view());
        std::size_t failed = 0;
        for (const auto& entry : body["Entries"]) failed += entry.contains("ErrorCode") ? 1 : 0;
        if (body["FailedEntryCount"] != failed) std::abort();
    }
    fuzz_clock->advance(std::chrono::milliseconds(1));
    return 0;
}
