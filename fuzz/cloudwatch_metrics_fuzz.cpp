// Feeds arbitrary bytes, read as JSON, to the PutMetricData parser (as a client's and as an
// internal measurement) and to the time reader, and writes what the parser accepts into an
// in-memory metric store: a parse may pass or be refused with a 400 AwsError; the samples it
// returns must carry finite aggregates that the store takes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/store.hpp"

using namespace quoravin;
namespace cloudwatch = services::cloudwatch;

namespace {

cloudwatch::CloudWatch& service() {
    static cloudwatch::CloudWatch instance(
        "123456789012",
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds(1'714'557'600)}),
        cloudwatch::metrics::MetricStore::memory("123456789012"));
    return instance;
}

template <class Step>
void refusal_allowed(Step&& step) {
    try {
        step();
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json input;
    try {
        input = models::json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    refusal_allowed([&] { (void)cloudwatch::time(input); });
    refusal_allowed([&] { (void)routes::cloudwatch::range_of(input); });
    for (const bool internal : {false, true}) {
        refusal_allowed([&] {
            const auto samples = service().parse_metrics(
                "us-east-1", routes::cloudwatch::put_metric_data(input), internal);
            for (const auto& sample : samples) {
                const auto& a = sample.aggregate;
                if (!a.finite() || !(a.count > 0) || a.min > a.max) std::abort();
            }
            // Merging may overflow into a refusal (400); anything else is a finding.
            service().store().write(samples, std::nullopt, 1'714'557'600);
        });
    }
    return 0;
}
