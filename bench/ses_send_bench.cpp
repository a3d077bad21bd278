// One SendEmail through the SES service object on a manual clock, with 1k and 100k messages
// already kept in the region (sent two days before, so they count in no window): the send
// path's windows and identifier check must not grow with the kept messages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "clients/catalog/change_log.hpp"
#include "routes/ses/requests.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "services/ses/ses.hpp"
#include "test_support/temp_directory.hpp"

namespace {

namespace ses = quoravin::services::ses;
namespace clock_ns = quoravin::services::clock;
using nlohmann::json;

constexpr std::int64_t start_seconds = 1'800'000'000;

json seeded_catalog(std::int64_t kept) {
    auto messages = json::array();
    for (std::int64_t n = 0; n < kept; ++n) {
        messages.push_back({{"MessageId", "kept-" + std::to_string(n)},
                            {"Region", "us-east-1"},
                            {"Sender", "a@example.test"},
                            {"Recipients", {"r@example.net"}},
                            {"Timestamp", static_cast<double>(start_seconds - 2 * 86400)},
                            {"Outcome", "Delivery"},
                            {"ConfigurationSetName", nullptr},
                            {"Tags", json::array()}});
    }
    json region = {{"identities", json::object()},
                   {"templates", json::object()},
                   {"configuration_sets", json::object()},
                   {"suppression", json::object()},
                   {"messages", std::move(messages)},
                   {"events", json::array()},
                   {"sending_disabled", false}};
    return {{"regions", {{"us-east-1", std::move(region)}}}};
}

void send_email(benchmark::State& state) {
    quoravin::test_support::TempDirectory directory;
    auto store = std::make_shared<quoravin::clients::catalog::MemorySnapshotStore>(
        true, seeded_catalog(state.range(0)));
    auto clock = std::make_shared<clock_ns::ManualClock>(
        clock_ns::WallTime{std::chrono::seconds(start_seconds)});
    auto ids = std::make_shared<quoravin::services::ids::SequentialIds>();
    auto log = std::make_shared<quoravin::clients::catalog::ChangeLog>(
        directory.path(), "ses", "123456789012/ses", nullptr,
        quoravin::clients::catalog::ChangeLog::Options{});
    ses::Ses service("123456789012", ids, clock, "123456789012/ses");
    service.with_verification(true);
    service.start(store, log);
    service.execute("us-east-1", "VerifyEmailIdentity",
                    quoravin::routes::ses::request_of("VerifyEmailIdentity",
                                                      {{"EmailAddress", "a@example.test"}}));
    const json request = {
        {"Source", "a@example.test"},
        {"Destination", {{"ToAddresses", {"r@example.net"}}}},
        {"Message", {{"Subject", {{"Data", "hi"}}}, {"Body", {{"Text", {{"Data", "hello"}}}}}}}};
    for (auto _ : state) {
        // Two seconds a send stays inside both the rate and the daily quota.
        clock->advance(std::chrono::seconds(2));
        // Decoded each time, as the request layer decodes each call.
        benchmark::DoNotOptimize(service.execute(
            "us-east-1", "SendEmail", quoravin::routes::ses::request_of("SendEmail", request)));
    }
    service.stop();
}

BENCHMARK(send_email)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
