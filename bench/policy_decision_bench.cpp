// Decisions per second for a principal with 10 identity policies of 10 statements each, with
// the policies read once (compiled) and read from their text at every decision.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "services/iam/evaluation/evaluator.hpp"

namespace {

using namespace quoravin::services::iam::evaluation;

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
        request.identity_policies.push_back(compiled ? PolicyDocument::compiled(source, policy_text(n))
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

BENCHMARK(BM_DecisionCompiled);
BENCHMARK(BM_DecisionFromText);
BENCHMARK(BM_DecisionCompiled)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
