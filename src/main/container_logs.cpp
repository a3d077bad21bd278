/*
 * Bridges two factories that run at different times: captured_containers() creates an output with
 * no queue behind it and keeps it in the Build, and connect_container_output() later finds it
 * there by type and gives it the queue. Both must name the same ContainerOutput type, which is
 * local to this file.
 */
#include "main/container_logs.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "main/foundation.hpp"
#include "models/error.hpp"
#include "services/logs/capture_queue.hpp"

namespace quoravin {

namespace {

// The captured output, handed to the capture queue once the Logs factory connects it.
class ContainerOutput final : public clients::log_capture::LogSink {
  public:
    void connect(std::shared_ptr<services::logs::CaptureQueue> queue) {
        std::lock_guard guard(lock_);
        queue_ = std::move(queue);
    }
    void capture(const std::string& region, const std::string& group, const std::string& stream,
                 std::int64_t timestamp_ms, std::string_view message) const override {
        std::shared_ptr<services::logs::CaptureQueue> queue;
        {
            // Only the pointer is copied under the lock; the push runs outside it, so a slow push
            // holds up neither connect() nor other captures. The copy also keeps the queue alive
            // meanwhile.
            std::lock_guard guard(lock_);
            queue = queue_;
        }
        if (!queue) throw AwsError("ServiceUnavailable", "CloudWatch Logs is not available", 503);
        queue->push({region, group, stream, timestamp_ms, std::string(message)});
    }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<services::logs::CaptureQueue> queue_;
};

}  // namespace

std::shared_ptr<clients::log_capture::LogCaptureContainers> captured_containers(
    Build& build, std::shared_ptr<clients::containers::Containers> inner) {
    auto output = std::make_shared<ContainerOutput>();
    build.shared.keep(output);
    return std::make_shared<clients::log_capture::LogCaptureContainers>(
        std::move(inner), output, [clock = build.foundation->clock] { return clock->now(); });
}

void connect_container_output(Build& build, std::shared_ptr<services::logs::CaptureQueue> queue) {
    if (auto output = build.shared.find<ContainerOutput>()) output->connect(std::move(queue));
}

}  // namespace quoravin
