// Lambda::resolve, a ListFunctions page, and Lambda::allows_service over a policy of 100
// statements, of one function in a region of 1,000 and of 100,000 functions: each should cost about
// the same however many functions share the region. The functions are created through the service
// with a code store that writes nothing, so only the catalog grows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "clients/code_store.hpp"
#include "models/base64.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/functions.hpp"
#include "services/lambda/lambda.hpp"
#include "services/lambda/policy.hpp"

namespace {

using namespace quoravin;

class NoStore final : public clients::code_store::CodeStore {
  public:
    void unpack(std::string_view, const std::filesystem::path&) override {}
    void discard(const std::filesystem::path&) override {}
};

// One entry "app.py".
const std::string kZip = *models::base64::decode(
    "UEsDBBQAAAAAAAAAIViXmWIwIAAAACAAAAAGAAAAYXBwLnB5ZGVmIGhhbmRsZXIoZSwgYyk6CiAgICByZXR1cm4gZQpQ"
    "SwECFAMUAAAAAAAAACFYl5liMCAAAAAgAAAABgAAAAAAAAAAAAAAgAEAAAAAYXBwLnB5UEsFBgAAAAABAAEANAAAAEQA"
    "AAAAAA==");

std::shared_ptr<services::lambda::Lambda> region_of(int functions) {
    auto service = std::make_shared<services::lambda::Lambda>(services::lambda::LambdaParts{
        "123456789012",
        services::lambda::packages::Packages("/nonexistent", std::make_shared<NoStore>()),
        {{"python3.12", "image"}},
        nullptr,
        std::make_shared<services::ids::SequentialIds>(),
        std::make_shared<services::clock::SystemClock>()});
    for (int n = 0; n < functions; ++n) {
        models::lambda::NewFunction function;
        function.function_name = fmt::format("function-{:06}", n);
        function.role = "arn:aws:iam::123456789012:role/r";
        function.runtime = "python3.12";
        function.handler = "app.handler";
        function.environment = {{"MODE", "bench"}};
        function.tags = {{"team", "bench"}};
        function.code = models::lambda::ZipCode{kZip};
        service->functions().create_function(Region("us-east-1"), std::move(function));
    }
    return service;
}

void resolve(benchmark::State& state) {
    const auto functions = static_cast<int>(state.range(0));
    auto service = region_of(functions);
    const Region region("us-east-1");
    int n = 0;
    for (auto _ : state) {
        auto reference = services::lambda::unqualified(fmt::format("function-{:06}", n));
        benchmark::DoNotOptimize(service->resolve(region, reference));
        n = (n + 7919) % functions;
    }
}
BENCHMARK(resolve)->Arg(1'000)->Arg(100'000);

// A ListFunctions page of 50 from a marker spread over the region.
void list_page(benchmark::State& state) {
    const auto functions = static_cast<int>(state.range(0));
    auto service = region_of(functions);
    const Region region("us-east-1");
    int n = 0;
    for (auto _ : state) {
        const std::optional<std::string> after = fmt::format("function-{:06}", n);
        benchmark::DoNotOptimize(service->functions().list(region, after, 50));
        n = (n + 7919) % functions;
    }
}
BENCHMARK(list_page)->Arg(1'000)->Arg(100'000);

// The reference: the whole region's functions in order, as a listing took them before it paged.
void list_whole(benchmark::State& state) {
    auto service = region_of(static_cast<int>(state.range(0)));
    const Region region("us-east-1");
    for (auto _ : state) benchmark::DoNotOptimize(service->functions().list(region));
}
BENCHMARK(list_whole)->Arg(1'000)->Arg(100'000);

// 16 functions spread over the region carry 100 statements each; the last one allows.
void allows_service(benchmark::State& state) {
    const auto functions = static_cast<int>(state.range(0));
    auto service = region_of(functions);
    const Region region("us-east-1");
    std::vector<std::string> names;
    for (int n = 0; n < 16; ++n) {
        names.push_back(fmt::format("function-{:06}", n * (functions / 16)));
        for (int s = 0; s < 100; ++s) {
            models::lambda::Permission permission{
                fmt::format("s{}", s), "lambda:InvokeFunction",
                s == 99 ? "s3.amazonaws.com" : fmt::format("service-{}.amazonaws.com", s),
                fmt::format("arn:aws:s3:::logs-{}-*", s), "123456789012"};
            service->policy().add_permission(region, services::lambda::unqualified(names.back()),
                                             permission);
        }
    }
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service->allows_service(
            region, services::lambda::unqualified(names[n % names.size()]), "s3.amazonaws.com",
            "arn:aws:s3:::logs-99-2024", "123456789012"));
        ++n;
    }
}
BENCHMARK(allows_service)->Arg(1'000)->Arg(100'000);

}  // namespace

BENCHMARK_MAIN();
