#include "main/logs_factory.hpp"

#include "clients/catalog/envelope.hpp"
#include "main/catalogs.hpp"
#include "main/container_logs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/monitoring.hpp"
#include "models/failure.hpp"
#include "routes/cloudwatch/requests.hpp"
#include "routes/logs/descriptor.hpp"
#include "routes/logs/logs_endpoint.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/lambda/invoke.hpp"
#include "services/lambda/lambda.hpp"
#include "services/logs/capture_queue.hpp"
#include "services/logs/logs.hpp"
#include "services/observability/logs_sink.hpp"
#include "services/observability/observability.hpp"

namespace quoravin {

namespace {

// QUORAVIN_LOGS_MAX_BYTES: the bound of the "logs" document, 1 byte up to what a catalog file
// holds; absent: 256 MiB.
std::uint64_t logs_max_bytes(const EnvironmentValue& value) {
    constexpr std::string_view name = "QUORAVIN_LOGS_MAX_BYTES";
    constexpr std::uint64_t most = clients::catalog::max_catalog_bytes;
    if (value.is_not_unicode()) throw Failure(number_refusal(name, 1, most));
    return number_setting(value, name, 1, most, services::logs::default_max_bytes);
}

// Lambda's function output, handed to the capture queue: an invocation's reply does not wait
// for its commit.
class FunctionOutput final : public services::lambda::invoke::FunctionLogs {
  public:
    explicit FunctionOutput(std::shared_ptr<services::logs::CaptureQueue> queue)
        : queue_(std::move(queue)) {}
    void capture(const std::string& region, const std::string& group, const std::string& stream,
                 std::int64_t timestamp_ms, std::string_view message) const override {
        queue_->push({region, group, stream, timestamp_ms, std::string(message)});
    }

  private:
    std::shared_ptr<services::logs::CaptureQueue> queue_;
};

}  // namespace

BuiltService logs(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const auto max_bytes = logs_max_bytes(read_environment("QUORAVIN_LOGS_MAX_BYTES"));
    // A checkpoint writes what changed since the last one (services/logs/chunked_checkpoint.hpp), so it
    // comes after a few mebibytes of records rather than after as many as the document holds.
    clients::catalog::ChangeLog::Options options;
    options.checkpoint_bytes = std::uint64_t{4} << 20;
    auto [store, log] = catalogs.logged("logs", options);
    auto service = std::make_shared<services::logs::CloudWatchLogs>(
        foundation.account.as_str(), foundation.clock, max_bytes);
    service->with_ids(foundation.ids);
    // Its groups and events load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *service, &services::logs::CloudWatchLogs::with_store_loading,
                 std::move(store), std::move(log));
    build.shared.keep(service);
    // Metric filters check their metric identity by CloudWatch's rules, and their aggregates
    // reach its metric store in the monitoring step, beside the alarms' evaluation and actions.
    if (auto metrics = build.shared.find<services::cloudwatch::CloudWatch>()) {
        service->with_metric_check([metrics = std::weak_ptr(metrics)](std::string_view region,
                                                                      const nlohmann::json& input) {
            if (auto alive = metrics.lock()) {
                alive->parse_metrics(region, routes::cloudwatch::put_metric_data(input), false);
            }
        });
    }
    start_monitoring(build, service);
    // Workload output reaches its groups through the capture queue, which the stop drains.
    auto captured = std::make_shared<services::logs::CaptureQueue>(
        [logs = std::weak_ptr(service)](const services::logs::CaptureQueue::Piece& piece) {
            auto alive = logs.lock();
            if (!alive) throw AwsError::client("ServiceUnavailable", "CloudWatch Logs has stopped");
            alive->capture(piece.region, piece.group, piece.stream, piece.timestamp_ms,
                           piece.message);
        },
        services::logs::CaptureQueue::Limits{});
    if (auto functions = build.shared.find<services::lambda::Lambda>()) {
        functions->with_logs(std::make_shared<FunctionOutput>(captured));
    }
    // So does the output of ECS task containers.
    connect_container_output(build, captured);
    // Journal records whose receipts name "cloudwatch" become events of this service.
    if (foundation.observability) {
        foundation.observability->add_sink(
            "cloudwatch", std::make_shared<services::observability::LogsSink>(
                              foundation.account.as_str(), service,
                              foundation.observability->config().log_retention_days));
    }
    return {std::string(routes::logs::name),
            std::make_shared<routes::logs::CloudWatchLogsEndpoint>(service),
            {},
            [captured](models::service::Stopping stage, const models::service::Serving& serving) {
                if (stage == models::service::Stopping::drained) captured->stop(serving.drain_grace);
            }};
}

}  // namespace quoravin
