#include "main/monitoring.hpp"

#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/invocation/topic_publication.hpp"
#include "services/logs/logs.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

namespace {

using services::cloudwatch::CloudWatch;

// Alarm actions go out as SNS Publish calls in the alarm's region.
class AlarmTopics final : public services::invocation::TopicPublication {
  public:
    explicit AlarmTopics(std::shared_ptr<services::sns::Sns> sns) : sns_(std::move(sns)) {}
    void publish(std::string_view region, std::string_view topic_arn,
                 std::string_view message) override {
        sns_->publish(region, topic_arn, message);
    }

  private:
    std::shared_ptr<services::sns::Sns> sns_;
};

}  // namespace

void start_monitoring(Build& build, const std::shared_ptr<services::logs::CloudWatchLogs>& logs) {
    const auto cloudwatch = build.shared.find<CloudWatch>();
    if (!cloudwatch) return;
    if (auto sns = build.shared.find<services::sns::Sns>()) {
        cloudwatch->with_topics(std::make_shared<AlarmTopics>(std::move(sns)));
    }
    start_monitoring_worker<CloudWatch>(
        *build.foundation, cloudwatch,
        {[logs = std::weak_ptr(logs)](CloudWatch& alive) {
             if (auto drained = logs.lock()) drained->drain_metrics(alive.store());
         },
         [](CloudWatch& alive) { alive.tick(); }, [](CloudWatch& alive) { alive.drain(); }});
}

}  // namespace quoravin
