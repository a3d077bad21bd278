// The request-side work of one GetObject on buckets of 1k and of 100k objects: classification,
// the permission targets, the request's condition keys and the lookup of the addressed record;
// then the endpoint's prechecks and its authorization hook, on an S3 service holding the bucket.
// None of it may grow with the bucket (no step copies or walks it), so both sizes should run
// within 1.5x of each other; the 1k figure is the reference.
#include <benchmark/benchmark.h>

#include <string>

#include "models/s3/operation.hpp"
#include "models/s3/records.hpp"
#include "routes/s3/actions.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/request_keys.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "services/s3/testing/fakes.hpp"

namespace {

namespace s3 = quoravin::services::s3;
using quoravin::models::s3::Bucket;

Bucket filled(std::int64_t count) {
    Bucket bucket;
    bucket.name = "bench";
    bucket.region = "us-east-1";
    quoravin::services::ids::SequentialIds ids;
    for (std::int64_t i = 0; i < count; ++i) {
        quoravin::models::s3::Object object;
        object.blob = "blob-" + std::to_string(i);
        object.etag = "\"0\"";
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

// An S3 service whose one bucket holds `count` objects, and its endpoint.
struct Served {
    explicit Served(std::int64_t count)
        : service(s3::S3::persistent(std::make_shared<s3::testing::TestObjects>(),
                                     std::make_shared<s3::testing::MemoryCatalog>(),
                                     std::make_shared<quoravin::services::ids::RandomIds>(),
                                     std::make_shared<quoravin::services::clock::ManualClock>())),
          endpoint(service) {
        const auto bucket = filled(count);
        service->state().commit(nullptr, &bucket);
    }
    std::shared_ptr<s3::S3> service;
    quoravin::routes::s3::S3Endpoint endpoint;
};

void GetObjectPrecheck(benchmark::State& state) {
    const Served served(state.range(0));
    const auto request = get_object(state.range(0));
    const std::string key = request.path.substr(std::string("/bench/").size());
    for (auto _ : state) served.endpoint.precheck(request, "bench", key);
}

void GetObjectAuthorization(benchmark::State& state) {
    const Served served(state.range(0));
    const auto request = get_object(state.range(0));
    const std::string resource = "arn:aws:s3:::" + request.path.substr(1);
    for (auto _ : state) {
        auto decided = served.endpoint.authorization(request, "s3:GetObject", resource);
        benchmark::DoNotOptimize(decided);
    }
}

void GetObjectFront(benchmark::State& state) {
    const auto bucket = filled(state.range(0));
    const auto request = get_object(state.range(0));
    const std::string key = request.path.substr(std::string("/bench/").size());
    for (auto _ : state) {
        const auto operation = quoravin::models::s3::operation::classify(request);
        auto targets = quoravin::routes::s3::actions::targets(request);
        s3::request_keys::Context context;
        s3::request_keys::add_fixed(context, "000000000000");
        s3::request_keys::add_request(context, request);
        const auto& record = s3::objects::select(bucket, key, std::nullopt);
        benchmark::DoNotOptimize(operation);
        benchmark::DoNotOptimize(targets);
        benchmark::DoNotOptimize(context);
        benchmark::DoNotOptimize(record);
    }
}

BENCHMARK(GetObjectFront)->Arg(1000)->Arg(100000);
BENCHMARK(GetObjectPrecheck)->Arg(1000)->Arg(100000);
BENCHMARK(GetObjectAuthorization)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
