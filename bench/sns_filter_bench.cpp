// SNS filter policies and publishing: matches per second of a five-key policy with and without a
// wildcard; a many-star wildcard against 2 KiB and 256 KiB values (the time should grow with the
// text, about 128 times, never with its square); Publish with 1,000 and 100,000 deliveries
// already waiting in the outbox (the cost should not grow with the outbox).
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "routes/sns/requests.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/filter.hpp"
#include "services/sns/sns.hpp"
#include "services/sqs/sqs.hpp"

namespace {

using nlohmann::json;
namespace filter = quoravin::services::sns::filter;

// The attributes as policies see them: names to plain values.
json five_key_data() {
    return json{{"color", "red"},
                {"size", "large"},
                {"store", "example"},
                {"price", 42},
                {"region", "eu-west-1"}};
}

void run_policy(benchmark::State& state, const json& policy) {
    filter::validate(policy, "MessageAttributes");
    const auto data = five_key_data();
    bool matched = true;
    for (auto _ : state) {
        matched = filter::matches(policy, data) && matched;
        benchmark::DoNotOptimize(matched);
    }
    if (!matched) state.SkipWithError("the policy did not match");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void five_keys(benchmark::State& state) {
    run_policy(state, json::parse(R"({"color":["red","blue"],"size":[{"prefix":"lar"}],
        "store":[{"anything-but":["other"]}],"price":[{"numeric":[">",10,"<=",100]}],
        "region":[{"suffix":"-1"}]})"));
}

void five_keys_with_wildcard(benchmark::State& state) {
    run_policy(state, json::parse(R"({"color":["red","blue"],"size":[{"prefix":"lar"}],
        "store":[{"wildcard":"ex*m*e"}],"price":[{"numeric":[">",10,"<=",100]}],
        "region":[{"suffix":"-1"}]})"));
}

// "*a*a*a*a*a*b" against a run of "a" with no "b": every star may take any part of the text.
void many_star_wildcard(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
    bool matched = false;
    for (auto _ : state) {
        matched = filter::wildcard("*a*a*a*a*a*b", text) || matched;
        benchmark::DoNotOptimize(matched);
    }
    if (matched) state.SkipWithError("the pattern matched");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void publish_with_outbox(benchmark::State& state) {
    using namespace quoravin::services;
    const auto clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    const auto ids = std::make_shared<ids::SequentialIds>();
    auto service = std::make_shared<sns::Sns>("000000000000", clock, ids);
    // Nothing is delivered: no delivery loop runs, so every publication stays in the outbox.
    service->with_sqs(std::make_shared<quoravin::routes::sqs::LocalQueues>(
        std::make_shared<sqs::Sqs>("000000000000", clock, ids, "http://localhost")));
    const std::string region = "us-east-1";
    const auto topic = service->execute(
        region,
        *quoravin::routes::sns::request_of("CreateTopic", json{{"Name", "bench"}}))["TopicArn"];
    service->execute(
        region,
        *quoravin::routes::sns::request_of(
            "Subscribe", json{{"TopicArn", topic},
                              {"Protocol", "sqs"},
                              {"Endpoint", "arn:aws:sqs:us-east-1:000000000000:bench"},
                              {"Attributes", json{{"FilterPolicy", R"({"color":["red"]})"}}}}));
    const json input{{"TopicArn", topic},
                     {"Message", "hello"},
                     {"MessageAttributes",
                      json{{"color", json{{"DataType", "String"}, {"StringValue", "red"}}}}}};
    for (std::int64_t n = 0; n < state.range(0); ++n)
        service->execute(region, *quoravin::routes::sns::request_of("Publish", input));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            service->execute(region, *quoravin::routes::sns::request_of("Publish", input)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(five_keys);
BENCHMARK(five_keys_with_wildcard);
BENCHMARK(many_star_wildcard)->Arg(2 * 1024)->Arg(256 * 1024);
BENCHMARK(publish_with_outbox)->Arg(1000)->Arg(100000)->Iterations(2000);
BENCHMARK_MAIN();
