// Decodes and encodes per second of two S3-family calls (S3 Control GetAccessPoint, XML replies;
// S3 Tables ListTables, JSON replies) once the models are built, and the start-up warm-up that
// builds them (inflating and parsing the embedded models, compiling every path pattern). The
// warm-up runs once per process, so it is timed by hand and printed before the benchmarks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>

#include "routes/s3family/codec.hpp"
#include "routes/s3family/models.hpp"
#include "routes/s3family/success.hpp"

namespace family = quoravin::routes::s3family;

namespace {

quoravin::AwsRequest get_access_point() {
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3");
    request.method = "GET";
    request.path = "/v20180820/accesspoint/ap-orders-1";
    request.headers["x-amz-account-id"] = "123456789012";
    request.request_id = "bench";
    return request;
}

quoravin::AwsRequest list_tables() {
    quoravin::AwsRequest request;
    request.service = quoravin::ServiceName("s3tables");
    request.method = "GET";
    request.path = "/tables/arn%3Aaws%3As3tables%3Aus-east-1%3A123456789012%3Abucket%2Ftb1";
    request.query = {{"namespace", "sales"}, {"maxTables", "50"}};
    request.request_id = "bench";
    return request;
}

void Decode(benchmark::State& state, quoravin::AwsRequest request) {
    for (auto _ : state) benchmark::DoNotOptimize(family::decode(request));
    state.SetItemsProcessed(state.iterations());
}

void Encode(benchmark::State& state, quoravin::AwsRequest request, nlohmann::json output) {
    auto decoded = family::decode(request);
    for (auto _ : state) benchmark::DoNotOptimize(family::success(request, decoded, output));
    state.SetItemsProcessed(state.iterations());
}

const nlohmann::json access_point = {
    {"Name", "ap-orders-1"},
    {"Bucket", "orders"},
    {"NetworkOrigin", "Internet"},
    {"AccessPointArn", "arn:aws:s3:us-east-1:123456789012:accesspoint/ap-orders-1"},
    {"CreationDate", "2026-12-17T05:00:00Z"},
    {"PublicAccessBlockConfiguration",
     {{"BlockPublicAcls", true},
      {"IgnorePublicAcls", true},
      {"BlockPublicPolicy", true},
      {"RestrictPublicBuckets", true}}}};

nlohmann::json tables() {
    auto list = nlohmann::json::array();
    for (int i = 0; i < 10; ++i) {
        list.push_back({{"name", "t" + std::to_string(i)},
                        {"namespace", {"sales"}},
                        {"type", "customer"},
                        {"tableARN", "arn:aws:s3tables:us-east-1:123456789012:bucket/tb1/table/" +
                                         std::to_string(i)},
                        {"createdAt", "2026-12-17T05:00:00Z"},
                        {"modifiedAt", "2026-12-17T05:00:00Z"}});
    }
    return {{"tables", list}};
}

// The reference: parsing the JSON text of the ListTables reply alone, with no model involved.
void ReferenceJsonParse(benchmark::State& state) {
    auto text = tables().dump();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ReferenceJsonParse);
BENCHMARK_CAPTURE(Decode, GetAccessPoint, get_access_point());
BENCHMARK_CAPTURE(Decode, ListTables, list_tables());
BENCHMARK_CAPTURE(Encode, GetAccessPoint, get_access_point(), access_point);
BENCHMARK_CAPTURE(Encode, ListTables, list_tables(), tables());

}  // namespace

int main(int argc, char** argv) {
    auto start = std::chrono::steady_clock::now();
    family::models::warm_up();
    auto warm_up =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::cout << "warm-up (inflate, parse, validate, compile patterns): " << warm_up.count()
              << " ms" << std::endl;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
