// One GetObject's bucket-policy work on the request side: the endpoint's prechecks (with the
// deny check of the bucket policy) and its authorization hook, evaluated as the gateway does,
// on a bucket of 1k objects without a policy and with a policy of 20 statements, and on one of
// 100k objects with that policy, in the same run. Prints each figure, the cost of the policy
// (with / without, 1k objects) and the bucket-size ratio (100k / 1k, which should stay within
// 1.5x: nothing may grow with the bucket).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "models/s3/records.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/ids/id_source.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"

namespace {

namespace s3 = quoravin::services::s3;
namespace evaluation = quoravin::services::policy;
using quoravin::models::s3::Bucket;
using Clock = std::chrono::steady_clock;

// Nineteen Denies on other prefixes and under conditions, and one Allow.
std::string twenty_statements() {
    std::string statements;
    for (int i = 0; i < 19; ++i) {
        statements += R"({"Sid":"d)" + std::to_string(i) +
                      R"(","Effect":"Deny","Principal":"*","Action":["s3:GetObject","s3:PutObject"],)"
                      R"("Resource":"arn:aws:s3:::bench/private-)" +
                      std::to_string(i) +
                      R"(/*","Condition":{"StringNotEquals":{"aws:SourceIp":"10.0.0.)" +
                      std::to_string(i) + R"("}}},)";
    }
    statements += R"({"Sid":"all","Effect":"Allow","Principal":{"AWS":"arn:aws:iam::000000000000:root"},)"
                  R"("Action":"s3:*","Resource":["arn:aws:s3:::bench","arn:aws:s3:::bench/*"]})";
    return R"({"Version":"2012-10-17","Statement":[)" + statements + "]}";
}

Bucket filled(std::int64_t count, bool with_policy) {
    Bucket bucket;
    bucket.name = "bench";
    bucket.region = "us-east-1";
    if (with_policy) bucket.settings["policy"] = twenty_statements();
    quoravin::services::ids::SequentialIds ids;
    for (std::int64_t i = 0; i < count; ++i) {
        quoravin::models::s3::Object object;
        object.blob = "blob-" + std::to_string(i);
        object.etag = "\"0\"";
        object.tags = {{"class", "open"}};
        s3::objects::publish(bucket, "photos/" + std::to_string(i) + ".jpg", object, ids);
    }
    return bucket;
}

quoravin::AwsRequest get_object(std::int64_t count) {
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3");
    request.region = quoravin::models::region::Region("us-east-1");
    request.method = "GET";
    request.path = "/bench/photos/" + std::to_string(count / 2) + ".jpg";
    request.headers["host"] = "127.0.0.1";
    request.headers["x-quoravin-peer-ip"] = "127.0.0.1";
    request.headers["x-quoravin-verified-arn"] = "arn:aws:iam::000000000000:root";
    return request;
}

// Microseconds per GetObject precheck plus authorization, the median of 7 rounds.
double measure(std::int64_t count, bool with_policy) {
    auto service = std::shared_ptr<s3::S3>(
        s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                           std::make_shared<s3::testing::MemoryCatalog>(),
                           std::make_shared<quoravin::services::ids::RandomIds>(),
                           std::make_shared<quoravin::services::clock::ManualClock>()));
    const auto bucket = filled(count, with_policy);
    service->state().commit(nullptr, &bucket);
    const quoravin::routes::s3::S3Endpoint endpoint(service);
    const auto request = get_object(count);
    const std::string key = request.path.substr(std::string("/bench/").size());
    const std::string resource = "arn:aws:s3:::" + request.path.substr(1);
    const evaluation::PolicyEvaluator evaluator;
    const auto once = [&] {
        endpoint.precheck(request, "bench", key);
        const auto target = endpoint.authorization(request, "s3:GetObject", resource);
        evaluation::EvaluationRequest decision;
        decision.action = "s3:GetObject";
        decision.resource = resource;
        decision.principal = "arn:aws:iam::000000000000:root";
        decision.context = target.context;
        decision.resource_policies = evaluation::resource_policies(target);
        if (evaluator.evaluate(decision).decision == evaluation::Decision::ExplicitDeny) {
            std::abort();
        }
    };
    constexpr int per_round = 2000;
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < per_round; ++i) once();
        rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                         per_round);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
    const double none = measure(1000, false);
    const double small = measure(1000, true);
    const double large = measure(100000, true);
    std::printf("GetObject precheck + authorization, 1k objects, no policy        %8.2f us\n", none);
    std::printf("GetObject precheck + authorization, 1k objects, 20 statements    %8.2f us\n", small);
    std::printf("GetObject precheck + authorization, 100k objects, 20 statements  %8.2f us\n", large);
    std::printf("policy / none %.2f   100k / 1k %.2f (%s 1.5x)\n", small / none, large / small,
                large / small <= 1.5 ? "within" : "OVER");
    return 0;
}
