// Lambda::resolve of one function in a region of 1,000 and of 100,000 functions: a lookup should
// cost about the same however many functions share the region. The functions are created through
// the service with a code store that writes nothing, so only the catalog grows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "clients/code_store.hpp"
#include "models/base64.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/lambda.hpp"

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
        service->create_function(Region("us-east-1"), std::move(function));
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

}  // namespace

BENCHMARK_MAIN();
