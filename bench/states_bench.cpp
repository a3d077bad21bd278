// Step Functions calls through the request layer, as the endpoint answers them: StartExecution,
// DescribeExecution and a 100-event GetExecutionHistory page, with 1,000 and with 100,000
// executions stored; and a 100-event page at event 100 and at event 24,000 of one long history.
// The sizes are timed in turns within one run, so that a loaded machine weighs on each alike.
// Prints the cost of each call at each size and the ratio: the large case must stay within 1.5
// times the small one; exits 1 otherwise.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "per_call.hpp"
#include "routes/states/states_endpoint.hpp"
#include "services/ids/id_source.hpp"
#include "services/states/service.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/states_doubles.hpp"

namespace {

using namespace quoravin;
namespace service = services::states::service;
using nlohmann::json;

constexpr int turns = 5;
constexpr const char* account = "123456789012";

// A Map over `items` elements of one Pass each: four events per element.
std::string mapped(std::size_t items) {
    json input = json::array();
    for (std::size_t i = 0; i < items; ++i) input.push_back(i);
    return json{{"StartAt", "M"},
                {"States",
                 {{"M",
                   {{"Type", "Map"},
                    {"ItemsPath", "$.items"},
                    {"ItemProcessor",
                     {{"StartAt", "P"}, {"States", {{"P", {{"Type", "Pass"}, {"End", true}}}}}}},
                    {"End", true}}}}}}
        .dump();
}

// One service with `stored` executions of a machine left running (their walks never run), and
// one execution of `events_over` Map elements walked to its end.
struct Stored {
    Stored(std::size_t stored, std::size_t events_over) {
        service::StepFunctionsParts parts;
        parts.account = account;
        parts.ids = std::make_shared<services::ids::SequentialIds>();
        parts.clock = clock;
        parts.background = launches;
        parts.functions = std::make_shared<test_support::ScriptedFunctions>();
        parts.pace = std::make_shared<services::loops::ManualPace>(clock);
        // Every execution stored or timed stays running: no bound on running ones applies.
        parts.limits.running = std::numeric_limits<std::size_t>::max();
        states = std::make_shared<service::StepFunctions>(std::move(parts));
        const std::string role = fmt::format("arn:aws:iam::{}:role/r", account);
        machine = states
                      ->create_machine(region, {"held",
                                                R"({"StartAt":"A","States":{"A":)"
                                                R"({"Type":"Pass","End":true}}})",
                                                role, models::states::MachineType::Standard})
                      .arn;
        for (std::size_t i = 0; i < stored; ++i) {
            const auto started =
                states->start_execution(region, machine, fmt::format("e{}", i), std::nullopt);
            if (i == stored / 2) middle = started.execution_arn;
            launches->discard_pending();
        }
        const auto walked = states->create_machine(
            region, {"walked", mapped(events_over), role, models::states::MachineType::Standard});
        json input = {{"items", json::array()}};
        for (std::size_t i = 0; i < events_over; ++i) input["items"].push_back(i);
        long_run = states->start_execution(region, walked.arn, std::string("long"), input.dump())
                       .execution_arn;
        launches->run_all();
        if (states->execution(region, long_run).status !=
            models::states::ExecutionStatus::Succeeded) {
            std::fprintf(stderr, "the long execution did not succeed\n");
            std::exit(2);
        }
    }

    // One call through the request layer; aborts on anything but 200.
    void call(std::string_view operation, const json& body) const {
        AwsRequest request;
        request.region = region;
        request.service = ServiceName("states");
        request.method = "POST";
        request.path = "/";
        request.headers["x-amz-target"] = "AWSStepFunctions." + std::string(operation);
        request.body = body.dump();
        const auto reply = routes::states::answer(*states, request);
        if (reply.status != 200) {
            std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(operation.size()),
                         operation.data(), std::string(reply.body.view()).c_str());
            std::exit(2);
        }
    }

    void start(int i) {
        call("StartExecution",
             {{"stateMachineArn", machine}, {"name", fmt::format("s{}", ++started)}});
        launches->discard_pending();
        (void)i;
    }
    void describe(int) const { call("DescribeExecution", {{"executionArn", middle}}); }
    void page_at(std::size_t offset) const {
        call("GetExecutionHistory", {{"executionArn", long_run},
                                     {"maxResults", 100},
                                     {"nextToken", std::to_string(offset)}});
    }

    const Region region{"us-east-1"};
    std::shared_ptr<services::clock::ManualClock> clock =
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(1'800'000'000)));
    std::shared_ptr<test_support::ManualBackground> launches =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<service::StepFunctions> states;
    std::string machine;
    std::string middle;
    std::string long_run;
    std::size_t started = 0;
};

struct Pair {
    const char* what;
    bench::Cost small;
    bench::Cost large;
};

}  // namespace

int main() {
    Stored few(1'000, 30);
    Stored many(100'000, 30);
    Stored long_history(10, 6'100);
    std::vector<Pair> pairs;
    const auto both = [&](const char* what, auto&& small, auto&& large, int rounds) {
        const auto [a, b] = bench::alternated(turns, rounds, small, large);
        pairs.push_back({what, a, b});
    };
    both(
        "StartExecution, 1k vs 100k stored", [&](int i) { few.start(i); },
        [&](int i) { many.start(i); }, 2'000);
    both(
        "DescribeExecution, 1k vs 100k stored", [&](int i) { few.describe(i); },
        [&](int i) { many.describe(i); }, 20'000);
    both(
        "GetExecutionHistory page, 1k vs 100k stored", [&](int) { few.page_at(0); },
        [&](int) { many.page_at(0); }, 2'000);
    both(
        "GetExecutionHistory page, at 100 vs at 24,000", [&](int) { long_history.page_at(100); },
        [&](int) { long_history.page_at(24'000); }, 2'000);
    bool within = true;
    for (const auto& pair : pairs) {
        const double ratio = pair.large.cpu / pair.small.cpu;
        std::printf("%-48s %9.4f ms %9.4f ms  x%.2f\n", pair.what, pair.small.cpu, pair.large.cpu,
                    ratio);
        within = within && ratio <= 1.5;
    }
    return within ? 0 : 1;
}
