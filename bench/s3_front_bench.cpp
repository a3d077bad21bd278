// The request-side work of one GetObject on buckets of 1k and of 100k objects: classification,
// the permission targets, the request's condition keys and the lookup of the addressed record.
// None of it may grow with the bucket (no step copies or walks it), so both sizes should run
// within 1.5x of each other; the 1k figure is the reference.
#include <benchmark/benchmark.h>

#include <string>

#include "models/s3/records.hpp"
#include "services/iam/authentication/authorization.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/operation.hpp"
#include "services/s3/request_keys.hpp"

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

void GetObjectFront(benchmark::State& state) {
    const auto bucket = filled(state.range(0));
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3");
    request.method = "GET";
    request.path = "/bench/photos/" + std::to_string(state.range(0) / 2) + ".jpg";
    request.headers["host"] = "127.0.0.1";
    request.headers["x-quoravin-peer-ip"] = "127.0.0.1";
    const std::string key = request.path.substr(std::string("/bench/").size());
    for (auto _ : state) {
        const auto operation = s3::operation::classify(request);
        auto targets = quoravin::services::iam::authentication::authorization::s3_targets(request);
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

}  // namespace

BENCHMARK_MAIN();
