// The policy decision as production makes it: an IAM user's signed IAM GetUser request
// authorized by the IAM directory (policy collection from the installed state, the request's
// context, evaluation of the user's, its groups' and its boundary's policies) in an account of 10
// or 5,000 users holding 500 managed policies and an inline policy per user. Beside it the
// evaluator alone, for 10 policies of 10 statements, read once (compiled) and read from their
// text at every decision, and the policy simulation of 10 such policies over 100 actions and 10
// resources, whose cost per decision compares with the compiled decision.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "models/endpoint.hpp"
#include "models/query.hpp"
#include "routes/gateway/call_facts.hpp"
#include "routes/iam/simulation/simulation.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/evaluation/principal.hpp"
#include "services/ids/id_source.hpp"
#include "services/policy/evaluator.hpp"
#include "test_support/policy_scan.hpp"

namespace {

using namespace quoravin;
using namespace quoravin::services::iam::evaluation;
using namespace quoravin::services::policy;
using nlohmann::json;

// Ten statements of the kinds real policies hold: service wildcards, ARN patterns, a home
// prefix with a variable, a condition on the source address, and a deny that does not apply.
std::string policy_text(int n) {
    std::string statements;
    for (int i = 0; i < 10; ++i) {
        std::string statement;
        switch (i % 5) {
            case 0:
                statement = fmt::format(
                    R"({{"Sid": "Read{0}{1}", "Effect": "Allow",
                        "Action": ["dynamodb:GetItem", "dynamodb:Query", "dynamodb:Scan"],
                        "Resource": "arn:aws:dynamodb:us-east-1:123456789012:table/t{0}-{1}"}})",
                    n, i);
                break;
            case 1:
                statement = fmt::format(
                    R"({{"Effect": "Allow", "Action": ["s3:List*", "s3:GetBucket*"],
                        "Resource": "arn:aws:s3:::bucket-{0}-{1}"}})",
                    n, i);
                break;
            case 2:
                statement = fmt::format(
                    R"({{"Effect": "Allow", "Action": ["s3:GetObject", "s3:PutObject"],
                        "Resource": "arn:aws:s3:::bucket-{0}/home/${{aws:username}}/*"}})",
                    n);
                break;
            case 3:
                statement = fmt::format(
                    R"({{"Effect": "Allow", "Action": "sqs:*",
                        "Resource": "arn:aws:sqs:*:123456789012:queue-{0}-*",
                        "Condition": {{"IpAddress": {{"aws:SourceIp": "10.{0}.0.0/16"}}}}}})",
                    n);
                break;
            default:
                statement = fmt::format(
                    R"({{"Effect": "Deny", "NotAction": "iam:*",
                        "Resource": "arn:aws:iam::123456789012:user/admin-{0}",
                        "Condition": {{"Bool": {{"aws:MultiFactorAuthPresent": "false"}}}}}})",
                    n);
        }
        statements += (i ? "," : "") + statement;
    }
    return R"({"Version": "2012-10-17", "Statement": [)" + statements + "]}";
}

EvaluationRequest principal_request(bool compiled) {
    EvaluationRequest request;
    request.action = "s3:GetObject";
    request.resource = "arn:aws:s3:::bucket-9/home/alice/report.csv";
    request.principal = "arn:aws:iam::123456789012:user/alice";
    request.context = {{"aws:username", {"alice"}},
                       {"aws:SourceIp", {"10.9.3.4"}},
                       {"aws:MultiFactorAuthPresent", {"true"}},
                       {"aws:PrincipalArn", {"arn:aws:iam::123456789012:user/alice"}}};
    for (int n = 0; n < 10; ++n) {
        const std::string source = fmt::format("arn:aws:iam::123456789012:policy/p{}", n);
        request.identity_policies.push_back(compiled
                                                ? PolicyDocument::compiled(source, policy_text(n))
                                                : PolicyDocument(source, policy_text(n)));
    }
    return request;
}

void run(benchmark::State& state, bool compiled) {
    const EvaluationRequest request = principal_request(compiled);
    const PolicyEvaluator evaluator;
    if (evaluator.evaluate(request).decision != Decision::Allowed) {
        state.SkipWithError("the benchmark request should be allowed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(evaluator.evaluate(request));
    state.SetItemsProcessed(state.iterations());
}

void BM_DecisionCompiled(benchmark::State& state) { run(state, true); }
void BM_DecisionFromText(benchmark::State& state) { run(state, false); }

// SimulateCustomPolicy with the ten policies, 100 actions and 10 resources, paged as one page:
// items are decisions, so the time per item compares with BM_DecisionCompiled.
void BM_SimulationPerDecision(benchmark::State& state) {
    models::request::Pairs pairs;
    for (int n = 0; n < 10; ++n) {
        pairs.emplace_back(fmt::format("PolicyInputList.member.{}", n + 1), policy_text(n));
    }
    const char* verbs[] = {"GetObject", "PutObject", "ListBucket", "GetItem", "SendMessage"};
    const char* services[] = {"s3", "s3", "s3", "dynamodb", "sqs"};
    for (int i = 0; i < 100; ++i) {
        pairs.emplace_back(fmt::format("ActionNames.member.{}", i + 1),
                           fmt::format("{}:{}{}", services[i % 5], verbs[i % 5], i / 5));
    }
    for (int j = 0; j < 10; ++j) {
        pairs.emplace_back(fmt::format("ResourceArns.member.{}", j + 1),
                           fmt::format("arn:aws:s3:::bucket-{}/home/alice/f{}", j, j));
    }
    const std::pair<const char*, const char*> context[] = {
        {"aws:username", "alice"}, {"aws:SourceIp", "10.9.3.4"},
        {"aws:MultiFactorAuthPresent", "true"}};
    for (int k = 0; k < 3; ++k) {
        const auto prefix = fmt::format("ContextEntries.member.{}.", k + 1);
        pairs.emplace_back(prefix + "ContextKeyName", context[k].first);
        pairs.emplace_back(prefix + "ContextKeyType", "string");
        pairs.emplace_back(prefix + "ContextKeyValues.member.1", context[k].second);
    }
    pairs.emplace_back("MaxItems", "1000");
    const models::query::QueryParams params(std::move(pairs));
    const services::iam::directory::Iam iam(
        "123456789012", std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>());
    for (auto _ : state) {
        benchmark::DoNotOptimize(routes::iam::simulation::simulate(iam, params, false));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

constexpr const char* account = "123456789012";
constexpr int managed_policies = 500;

std::string user_arn(const std::string& name) {
    return fmt::format("arn:aws:iam::{}:user/{}", account, name);
}

std::string managed_arn(int n) { return fmt::format("arn:aws:iam::{}:policy/p{}", account, n); }

// A user record as the directory writes one, with one attached and one inline policy.
json user_record(const std::string& name, int n) {
    return {{"name", name},
            {"path", "/"},
            {"id", fmt::format("AIDA{:016}", n)},
            {"arn", user_arn(name)},
            {"created", "2026-03-14T15:09:26.250+00:00"},
            {"tags", json::array({{{"key", "team"}, {"value", fmt::format("t{}", n % 7)}}})},
            {"attached", json::array({managed_arn(n % managed_policies)})},
            {"inline", {{"own", policy_text(n)}}},
            {"groups", json::array()},
            {"permissions_boundary", nullptr}};
}

// Ten groups of users, each group with two managed policies attached.
json group_record(int n, json users) {
    return {{"name", fmt::format("g{}", n)},
            {"path", "/"},
            {"id", fmt::format("AGPA{:016}", n)},
            {"arn", fmt::format("arn:aws:iam::{}:group/g{}", account, n)},
            {"created", "2026-03-14T15:09:26.250+00:00"},
            {"tags", json::array()},
            {"attached", json::array({managed_arn(2 * n), managed_arn(2 * n + 1)})},
            {"inline", json::object()},
            {"users", std::move(users)}};
}

// The account: `users` users (alice among them, in two groups, with a boundary), 500 managed
// policies, ten groups.
std::shared_ptr<services::iam::directory::Iam> account_of(int users) {
    auto iam = std::make_shared<services::iam::directory::Iam>(
        account, std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::milliseconds(1773500966250)}));
    iam->catalog().transact([&](services::iam::catalog::IamState& state) {
        for (int n = 0; n < managed_policies; ++n) {
            models::iam::ManagedPolicy policy;
            policy.name = fmt::format("p{}", n);
            policy.id = fmt::format("ANPA{:017}", n);
            policy.arn = managed_arn(n);
            policy.path = "/";
            policy.document = policy_text(n);
            std::string key = policy.arn;
            state.policies.put(std::move(key), std::move(policy));
        }
        std::vector<json> members(10, json::array());
        for (int n = 0; n < users; ++n) {
            const std::string name = n == 0 ? "alice" : fmt::format("user{:05}", n);
            json record = user_record(name, n);
            for (int group : {n % 10, (n + 3) % 10}) members[group].push_back(name);
            if (n == 0) {
                record["inline"]["iam"] =
                    R"({"Statement":{"Effect":"Allow","Action":"iam:Get*","Resource":"*"}})";
                record["permissions_boundary"] = managed_arn(managed_policies - 1);
            }
            state.users.put(name, models::iam::user_from_json(record));
        }
        for (int n = 0; n < 10; ++n) {
            state.groups.put(fmt::format("g{}", n),
                             models::iam::group_from_json(group_record(n, std::move(members[n]))));
        }
        // The boundary allows what alice's own policy does.
        auto* boundary = state.policies.edit(managed_arn(managed_policies - 1));
        boundary->document =
            R"({"Statement":{"Effect":"Allow","Action":["iam:*","s3:*"],"Resource":"*"}})";
    });
    return iam;
}

// The gateway's part: an endpoint that names no targets of its own.
class IamEndpoint final : public models::endpoint::Endpoint {
  public:
    AwsResponse respond(AwsRequest) const override { return {}; }
};

void BM_AuthorizeIamUser(benchmark::State& state) {
    const auto iam = account_of(static_cast<int>(state.range(0)));
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("iam");
    request.method = "POST";
    request.path = "/";
    request.headers["content-type"] = "application/x-www-form-urlencoded";
    request.body = "Action=GetUser&UserName=alice&Version=2010-05-08";
    const services::iam::authentication::VerifiedIdentity alice{"alice", user_arn("alice"),
                                                                "AKIAALICE"};
    const IamEndpoint endpoint;
    const auto outcome = routes::gateway::evaluate_request(*iam, request, alice, endpoint);
    if (outcome.targets.size() != 1 ||
        outcome.decision() != models::authorization::Verdict::Allowed) {
        state.SkipWithError("alice's GetUser should be allowed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(routes::gateway::evaluate_request(*iam, request, alice, endpoint));
    }
    state.SetItemsProcessed(state.iterations());
}

// The two steps that an index kept with the state changes, on the same account: collecting
// alice's policies and deciding on them, as production takes them (through the index, with the
// policies it holds read once) and as they were taken before it (a walk over the state, and
// every policy text read again by the decision).
void collect_and_decide(benchmark::State& state, bool indexed) {
    const auto iam = account_of(static_cast<int>(state.range(0)));
    const auto snapshot = iam->catalog().snapshot();
    EvaluationRequest request;
    request.action = "iam:GetUser";
    request.resource = user_arn("alice");
    request.principal = user_arn("alice");
    request.context = {{"aws:PrincipalArn", {user_arn("alice")}}, {"aws:username", {"alice"}}};
    const PolicyEvaluator evaluator;
    for (auto _ : state) {
        auto policies = indexed ? principal::collect(*snapshot, user_arn("alice"))
                                : test_support::scanned_policies(*snapshot, user_arn("alice"));
        request.identity_policies = std::move(policies.identity);
        request.boundary_policies = std::move(policies.boundary);
        if (evaluator.evaluate(request).decision != Decision::Allowed) {
            state.SkipWithError("alice's GetUser should be allowed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CollectAndDecideIndexed(benchmark::State& state) { collect_and_decide(state, true); }
void BM_CollectAndDecideByScan(benchmark::State& state) { collect_and_decide(state, false); }

BENCHMARK(BM_AuthorizeIamUser)->Arg(10)->Arg(5000);
BENCHMARK(BM_CollectAndDecideIndexed)->Arg(10)->Arg(5000);
BENCHMARK(BM_CollectAndDecideByScan)->Arg(10)->Arg(5000);
BENCHMARK(BM_AuthorizeIamUser)->Arg(5000)->Threads(4)->UseRealTime();
BENCHMARK(BM_DecisionCompiled);
BENCHMARK(BM_DecisionFromText);
BENCHMARK(BM_SimulationPerDecision);
BENCHMARK(BM_DecisionCompiled)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
