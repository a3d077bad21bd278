// Sends arbitrary bytes as the body of a Step Functions call (the first byte picks the
// operation) through the request layer to the service, over a state that holds a machine and
// one execution of it, so that the member checks, the paging tokens, the name, role, ARN and
// definition checks, and the start's input reading are reached. Executions are registered but
// never walked: their launches are dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "routes/states/states_endpoint.hpp"
#include "services/ids/id_source.hpp"
#include "services/states/service.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/states_doubles.hpp"

namespace {

namespace service = quoravin::services::states::service;

constexpr std::string_view operations[] = {
    "CreateStateMachine", "UpdateStateMachine",  "DeleteStateMachine", "DescribeStateMachine",
    "ListStateMachines",  "StartExecution",      "StopExecution",      "DescribeExecution",
    "ListExecutions",     "GetExecutionHistory", "StartSyncExecution", ""};

const auto fuzz_clock = std::make_shared<quoravin::services::clock::ManualClock>(
    quoravin::services::clock::WallTime(std::chrono::seconds(1'800'000'000)));
const auto launches = std::make_shared<quoravin::test_support::ManualBackground>();

// A fresh state every few thousand inputs, so that what earlier inputs created stays small.
std::shared_ptr<service::StepFunctions> seeded() {
    service::StepFunctionsParts parts;
    parts.account = "123456789012";
    parts.ids = std::make_shared<quoravin::services::ids::SequentialIds>();
    parts.clock = fuzz_clock;
    parts.background = launches;
    parts.functions = std::make_shared<quoravin::test_support::ScriptedFunctions>();
    parts.pace = std::make_shared<quoravin::services::loops::ManualPace>(fuzz_clock);
    auto states = std::make_shared<service::StepFunctions>(std::move(parts));
    const quoravin::Region region("us-east-1");
    const auto machine = states->create_machine(
        region,
        {"m", R"({"StartAt":"A","States":{"A":{"Type":"Pass","End":true}}})",
         "arn:aws:iam::123456789012:role/r", quoravin::models::states::MachineType::Standard});
    states->start_execution(region, machine.arn, std::string("e"), std::string(R"({"a":1})"));
    launches->discard_pending();
    return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::shared_ptr<service::StepFunctions> states;
    static std::size_t runs = 0;
    if (runs++ % 4096 == 0) states = seeded();
    if (size == 0) return 0;
    const std::string_view operation = operations[data[0] % std::size(operations)];
    quoravin::AwsRequest request;
    request.region = quoravin::Region("us-east-1");
    request.service = quoravin::ServiceName("states");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "AWSStepFunctions." + std::string(operation);
    request.body = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)quoravin::routes::states::answer(*states, request);
    launches->discard_pending();
    fuzz_clock->advance(std::chrono::milliseconds(1));
    return 0;
}
