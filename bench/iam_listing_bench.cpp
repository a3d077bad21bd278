// The first page of ListRoles (MaxItems 100, every path) through the IAM endpoint, as a client
// gets it, in an account of 1,000 and of 100,000 roles: the page should cost the same however
// many roles follow it. The roles are put into the state directly (through the API, 100,000
// creations would each save the whole document); one role in ten has a permissions boundary.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "routes/iam/iam.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/ids/id_source.hpp"

namespace {

using namespace quoravin;

constexpr const char* trust =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";

std::shared_ptr<services::iam::directory::Iam> account_of(int roles) {
    auto iam = std::make_shared<services::iam::directory::Iam>(
        "123456789012", std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::SystemClock>());
    iam->catalog().transact([&](services::iam::catalog::IamState& state) {
        for (int n = 0; n < roles; ++n) {
            models::iam::NewRole input;
            input.name = fmt::format("role-{:06}", n);
            input.path = n % 2 == 0 ? "/" : "/svc/";
            input.assume_role_policy = trust;
            input.description = "a role of the benchmark";
            input.tags = {{"team", "bench"}};
            input.max_session_duration = 3600;
            auto role = iam->role_from(std::move(input));
            if (n % 10 == 0) {
                state.role_metadata.put(role.name,
                                        nlohmann::json{{"permissions_boundary",
                                                        "arn:aws:iam::aws:policy/ReadOnlyAccess"}});
            }
            auto name = role.name;
            state.roles.put(std::move(name), std::move(role));
        }
    });
    return iam;
}

void ListRolesFirstPage(benchmark::State& state) {
    const auto iam = account_of(static_cast<int>(state.range(0)));
    const routes::iam::IamEndpoint endpoint(iam);
    const models::query::QueryParams params({{"Action", "ListRoles"}, {"MaxItems", "100"}});
    for (auto _ : state) {
        auto nodes = endpoint.route("ListRoles", params, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(nodes);
        if (nodes.front().child_nodes().size() != 100) {
            state.SkipWithError("the first page should hold 100 roles");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ListRolesFirstPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
