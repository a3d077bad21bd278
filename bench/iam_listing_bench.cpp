// The first page of ListRoles (MaxItems 100, every path) through the IAM endpoint, as a client
// gets it, in an account of 1,000 and of 100,000 roles: the page should cost the same however
// many roles follow it. The roles are put into the state directly (through the API, 100,000
// creations would each save the whole document); one role in ten has a permissions boundary.
// Likewise the first page of ListPolicies over 1,000 and 100,000 customer managed policies with
// the same principals (200 users, 20 groups and 100 roles attaching some of them and using some
// as boundaries): the page and its usage counts should cost the same however many policies
// follow.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "iam_bench_state.hpp"
#include "routes/iam/iam.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/roles/component.hpp"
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
            auto role = iam->roles().role_from(std::move(input));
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
    // This thread still holds the state it last read, of the case before; let it go untimed.
    endpoint.route("ListRoles", params, std::nullopt, std::nullopt);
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

constexpr const char* document =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:GetObject","Resource":"*"}]})";

std::string policy_arn(int n) { return fmt::format("arn:aws:iam::123456789012:policy/p-{:06}", n); }

std::shared_ptr<services::iam::directory::Iam> policy_account(int policies) {
    auto iam = account_of(100);
    iam->catalog().transact([&](services::iam::catalog::IamState& state) {
        for (int n = 0; n < policies; ++n) {
            auto policy = bench::customer_policy(n, fmt::format("p-{:06}", n), document);
            auto key = policy.arn;
            state.policies.put(std::move(key), std::move(policy));
        }
        // The same principals whatever the number of policies: they use the first 50.
        for (int n = 0; n < 200; ++n) {
            models::iam::User user;
            user.name = fmt::format("user-{:03}", n);
            user.path = "/";
            user.attached = {policy_arn(n % 50), policy_arn(n % 7)};
            user.permissions_boundary = policy_arn(n % 3);
            auto key = user.name;
            state.users.put(std::move(key), std::move(user));
        }
        for (int n = 0; n < 20; ++n) {
            models::iam::Group group;
            group.name = fmt::format("group-{:02}", n);
            group.path = "/";
            group.attached = {policy_arn(n)};
            auto key = group.name;
            state.groups.put(std::move(key), std::move(group));
        }
        for (int n = 0; n < 100; ++n) {
            auto* role = state.roles.edit(fmt::format("role-{:06}", n));
            role->attached = {policy_arn(n % 50)};
        }
    });
    return iam;
}

void ListPoliciesFirstPage(benchmark::State& state) {
    const auto iam = policy_account(static_cast<int>(state.range(0)));
    const routes::iam::IamEndpoint endpoint(iam);
    const models::query::QueryParams params({{"Action", "ListPolicies"}, {"MaxItems", "100"}});
    // This thread still holds the state it last read, of the case before; let it go untimed.
    endpoint.route("ListPolicies", params, std::nullopt, std::nullopt);
    for (auto _ : state) {
        auto nodes = endpoint.route("ListPolicies", params, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(nodes);
        if (nodes.front().child_nodes().size() != 100) {
            state.SkipWithError("the first page should hold 100 policies");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ListPoliciesFirstPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
