// Feeds arbitrary bytes to the dashboard body check (as PutDashboard reads a body: the JSON
// reader with its nesting bound, then `validate_dashboard`) and, read as JSON, to the checks of a
// PutMetricAlarm input and the evaluation of the alarm it describes: each may pass or be refused
// with a 400 AwsError; a refusal of any other status, or a message list of another shape, is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "services/cloudwatch/alarms/definition.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/dashboards/validation.hpp"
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
    refusal_allowed([&] {
        const auto messages = cloudwatch::dashboards::validate_dashboard(input);
        for (const auto& message : messages) {
            if (!message.at("DataPath").is_string() || !message.at("Message").is_string()) {
                std::abort();
            }
        }
    });
    refusal_allowed([&] {
        const auto definition = cloudwatch::alarms::check_alarm(
            "us-east-1", "123456789012",
            std::get<cloudwatch::PutMetricAlarm>(
                routes::cloudwatch::request_of("PutMetricAlarm", input)));
        if (definition.name.empty()) std::abort();
        // What the checks take, the evaluation can read (a stored alarm has a state of its own).
        auto stored = input;
        stored["StateValue"] = "OK";
        const auto [state, reason] = service().evaluate_alarm("us-east-1", stored);
        if (state != "OK" && state != "ALARM" && state != "INSUFFICIENT_DATA") std::abort();
        if (reason.empty()) std::abort();
    });
    return 0;
}
