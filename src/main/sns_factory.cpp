/*
 * Builds the SNS service over its catalog and gives it its queues, functions, background runner
 * and store, in that order, before sharing it. Two periodic jobs are then started, one that drains
 * queued deliveries and one that lets IAM publish delegation notifications through the small
 * adapter class. The shared registry, the local topics and the endpoint returned at the end all
 * work on the one service object.
 */
#include "main/sns_factory.hpp"

#include "clients/client_error.hpp"
#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "routes/sns/descriptor.hpp"
#include "routes/sns/local_topics.hpp"
#include "routes/sns/sns.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/standalone/component.hpp"
#include "services/lambda/lambda.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

namespace {

// Delegation notifications go out as SNS Publish calls in the topic's region.
class DelegationTopics final : public services::iam::standalone::DelegationPublisher {
  public:
    // Borrows the service without owning it, so an instance must not outlive the reference. The
    // one use below is a temporary that lives for a single flush, while a locked pointer keeps the
    // service alive.
    explicit DelegationTopics(services::sns::Sns& sns) : sns_(sns) {}
    void publish(std::string_view region, std::string_view topic_arn,
                 std::string_view message) const override {
        sns_.publish(region, topic_arn, message);
    }

  private:
    services::sns::Sns& sns_;
};

}  // namespace

BuiltService sns(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    auto sqs = build.shared.need<routes::sqs::LocalQueues>("SQS");
    // Lambda subscriptions run their functions.
    std::shared_ptr<const services::invocation::FunctionInvocation> functions =
        build.shared.need<services::lambda::Lambda>("Lambda");
    auto [store, log] = catalogs.logged("sns");
    std::shared_ptr<services::sns::Sns> service;
    try {
        service = std::make_shared<services::sns::Sns>(foundation.account.as_str(),
                                                              foundation.clock, foundation.ids);
    } catch (const clients::ClientError& error) {
        // Client and AWS errors are both turned into Failure, which carries the text that ends the
        // start.
        throw Failure(error.what());
    }
    service->with_sqs(std::move(sqs));
    // With a null pointer the service is simply left without functions.
    if (functions) service->with_functions(std::move(functions));
    service->with_runner(foundation.background, foundation.pace);
    // Queues, functions and runner are already attached when the store and its log are handed
    // over.
    try {
        service->with_store(std::move(store), std::move(log));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    // Queued deliveries leave the outbox while no request comes; the loop ends with the service.
    start_delay_loop<services::sns::Sns>(foundation, service, services::sns::Sns::delivery_period,
                                         [](services::sns::Sns& alive) { alive.delivery_round(); });
    // IAM publishes the state changes of delegation requests to their SNS topics every 5 s.
    schedule_iam_notifications(
        foundation, [iam = std::weak_ptr(build.shared.need<services::iam::directory::Iam>("IAM")),
                     topics = std::weak_ptr(service)] {
            // The job holds only weak pointers, so the schedule does not keep either service
            // alive. Locking both first holds them for the whole flush; if either is gone, the
            // round does nothing.
            const auto directory = iam.lock();
            const auto alive = topics.lock();
            if (!directory || !alive) return;
            directory->standalone().flush_delegation_notifications(DelegationTopics(*alive));
        });
    build.shared.keep(service);
    build.shared.keep(std::make_shared<routes::sns::LocalTopics>(service));
    return {std::string(routes::sns::name), std::make_shared<routes::sns::SnsEndpoint>(service)};
}

}  // namespace quoravin
