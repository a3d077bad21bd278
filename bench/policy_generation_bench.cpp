// Policy generation over 1,000 and 100,000 audit records of one role, each with one
// authorization target among 200 (action, resource) pairs and a few records of other roles
// between them, read from an in-memory history that keeps each record as its stored text and
// parses one at a time, as the audit journal's history does. Items are records, so the time per
// item at the two sizes shows whether the cost of a record stays flat as the window fills.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/policy_generation/policy_generation.hpp"
#include "services/iam/roles/component.hpp"
#include "services/ids/id_source.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::services::iam::policy_generation;
using nlohmann::json;

class MemoryHistory final : public AuditHistory {
  public:
    std::vector<std::string> stored;

    std::vector<json> records(models::date_time::Instant, models::date_time::Instant) const override {
        std::vector<json> out;
        for (const auto& text : stored) out.push_back(json::parse(text));
        return out;
    }
    void visit(models::date_time::Instant, models::date_time::Instant,
               const std::function<void(const json&)>& visit) const override {
        for (const auto& text : stored) visit(json::parse(text));
    }
    models::policy_generation::HistoryCoverage coverage() const override { return {{}, 90, true}; }
};

void BM_GenerationPerRecord(benchmark::State& state) {
    const auto clock = std::make_shared<services::clock::ManualClock>(
        services::clock::WallTime{std::chrono::seconds(1'800'000'000)});
    auto iam = std::make_shared<services::iam::directory::Iam>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(), clock);
    models::iam::NewRole input;
    input.name = "worker";
    input.path = "/";
    input.max_session_duration = 3600;
    input.assume_role_policy =
        R"({"Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})";
    const auto role = iam->roles().create_role_with_boundary(std::move(input), std::nullopt);

    auto history = std::make_shared<MemoryHistory>();
    const auto count = state.range(0);
    for (std::int64_t n = 0; n < count; ++n) {
        const bool own = n % 10 != 9;
        const auto action = fmt::format("{}:Call{}", n % 3 == 0 ? "s3" : "dynamodb", n % 20);
        history->stored.push_back(json{
            {"eventName", "Call"},
             {"userIdentity",
              {{"sessionContext",
                {{"sessionIssuer",
                  {{"arn", own ? role.arn : "arn:aws:iam::123456789012:role/other"},
                   {"principalId", own ? role.id : "AROAOTHER"}}}}}}},
             {"quoravin",
              {{"authorization",
                {{"targets", json::array({{{"action", action},
                                           {"resource", fmt::format("arn:aws:s3:::b/{}", n % 10)},
                                           {"decision", "allowed"}}})}}}}}}
                                      .dump());
    }
    const PolicyGeneration generation(iam, history, clock);
    const models::policy_generation::GenerationRequest request{
        role.arn, clock->now() - std::chrono::hours(24), clock->now(),
        models::policy_generation::ResourceGranularity::Exact};
    for (auto _ : state) benchmark::DoNotOptimize(generation.generate(request));
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_GenerationPerRecord)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
