#include "main/assembly.hpp"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <optional>

#include "main/catalogs.hpp"
#include "main/cloudwatch_factory.hpp"
#include "main/dynamodb_factory.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/iam_factory.hpp"
#include "main/lambda_factory.hpp"
#include "main/s3_factory.hpp"
#include "main/schedulers.hpp"
#include "main/services.hpp"
#include "main/sns_factory.hpp"
#include "main/sqs_factory.hpp"
#include "main/workload_credentials_factory.hpp"
#include "models/failure.hpp"
#include "routes/cloudtrail/cloudtrail.hpp"
#include "routes/cloudtrail/descriptor.hpp"
#include "routes/dynamodb/descriptor.hpp"
#include "routes/dynamodb/dynamodb_endpoint.hpp"
#include "routes/iam/descriptor.hpp"
#include "routes/iam/iam.hpp"
#include "routes/lambda/descriptor.hpp"
#include "routes/lambda/lambda_endpoint.hpp"
#include "routes/s3/chunks.hpp"
#include "routes/s3/descriptor.hpp"
#include "routes/s3/family/models.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/transport.hpp"
#include "routes/sns/descriptor.hpp"
#include "routes/sns/sns.hpp"
#include "routes/sqs/descriptor.hpp"
#include "routes/sqs/sqs.hpp"
#include "routes/sts/descriptor.hpp"
#include "routes/sts/sts.hpp"
#include "services/dynamodb/dynamodb.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/standalone/component.hpp"
#include "services/lambda/lambda.hpp"
#include "services/observability/catalog/observed_store.hpp"
#include "services/observability/observability.hpp"
#include "services/s3/access.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

namespace {

// Delegation notifications go out as SNS Publish calls in the topic's region.
class DelegationTopics final : public services::iam::standalone::DelegationPublisher {
  public:
    explicit DelegationTopics(services::sns::Sns& sns) : sns_(sns) {}
    void publish(std::string_view region, std::string_view topic_arn,
                 std::string_view message) const override {
        sns_.publish(region, topic_arn, message);
    }

  private:
    services::sns::Sns& sns_;
};

}  // namespace

// The order of construction is fixed; each service adds its own step in its place:
//  1. the catalog registry
//  2. IAM
//  3. metric store, CloudWatch, CloudWatch Logs, SQS
//  4. ECR and image resolution, Lambda, EC2 with the default network, its recovery and routes, EFS
//  5. the S3 family up to S3 Files; the global endpoints
//  6. restart of the S3 Files exports
//  7. S3 Files endpoint and worker, S3 Vectors
//  8. ACM, ELBv2 and its health loop, ECS
//  9. the workload credentials relay and task credentials
// 10. SNS, SES, Secrets Manager, Parameter Store, Kinesis, DynamoDB, event source mappings
// 11. the endpoint block in its fixed order, then "elasticloadbalancing" and "alb"
// 12. Object Lambda broker, batch-jobs authorizer and worker
// 13. the workflow endpoints; 14. the monitoring scheduler
// 15. the global endpoint list; 16. the certificate loop; 17. the table
Assembly endpoints(const std::shared_ptr<const Foundation>& foundation) {
    // The registry checks the account and guards against a lost master key before any service
    // opens a catalog.
    auto catalogs = [&] {
        try {
            return Catalogs(foundation->account.as_str(), foundation->config.data_dir);
        } catch (const std::runtime_error& error) {
            throw Failure(error.what());
        }
    }();
    // Committed changes of the observed catalogs become events of the hub.
    catalogs.with_observer(
        services::observability::catalog::store_observer(foundation->observability));
    // Step 2: IAM, whose catalog the other services authorize against.
    auto directory = iam(*foundation, catalogs);
    // Authentication verifies buffered aws-chunked bodies with the S3 front's decoder.
    directory->set_chunk_reading(std::make_shared<routes::s3::chunks::ChunkDecoding>());
    const auto& config = foundation->config;

    // Step 3: the metric store with CloudWatch; SQS hands out queue URLs on this endpoint.
    auto cloudwatch_service = cloudwatch(*foundation, catalogs);
    auto queue_endpoint = sqs_endpoint_url(read_environment("QUORAVIN_ENDPOINT_URL"), config);
    auto sqs_service = sqs(*foundation, catalogs, std::move(queue_endpoint));

    // Step 4: Lambda, whose functions live in memory only.
    auto lambda_service = lambda(*foundation);
    // Lambda and ECS hand their containers role credentials only when workloads are on.
    auto workload_source = workload_credentials(*foundation, directory);
    if (workload_source) lambda_service->with_workload_credentials(*workload_source);

    // Step 4: EC2 makes its default network unless told not to.
    [[maybe_unused]] auto default_network =
        default_network_enabled(read_environment("NO_DEFAULTS"));

    // Step 5: the S3-family models and their compiled path patterns are built now, so that a
    // bad build stops the start instead of failing a request, and the first S3 Control call
    // does not pay for the parsing.
    try {
        routes::s3::family::models::warm_up();
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }

    // Then the S3 state, opened and checked against its blobs before anything serves.
    auto s3_service = s3(*foundation);

    // Step 8: ELBv2 serves HTTP on the listen port and HTTPS on the TLS port; an invalid listen
    // port is reported before anything about TLS.
    auto http = http_port(config.listen);
    [[maybe_unused]] std::optional<std::uint16_t> https;
    if (auto address = tls_address(read_environment("QUORAVIN_TLS_LISTEN"))) {
        https = https_port(*address, http);
    }

    // Step 10: SNS delivers to SQS.
    auto sns_service = sns(*foundation, catalogs, sqs_service, lambda_service);
    // IAM publishes the state changes of delegation requests to their SNS topics every 5 s.
    schedule_iam_notifications(
        *foundation, [iam = std::weak_ptr(directory), topics = std::weak_ptr(sns_service)] {
            const auto directory = iam.lock();
            const auto service = topics.lock();
            if (!directory || !service) return;
            directory->standalone().flush_delegation_notifications(DelegationTopics(*service));
        });
    // SES checks senders against verified identities only when asked to.
    [[maybe_unused]] auto verify_identities =
        ses_verify_identities(read_environment("QUORAVIN_SES_VERIFY_IDENTITIES"));
    // CloudTrail admits this many lookups per region and second.
    foundation->history->set_lookups_per_second(
        cloudtrail_lookups_per_second(read_environment("QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND")));
    // Step 11: the endpoint block, in its fixed order.
    std::vector<BuiltService> built;
    built.push_back({std::string(routes::iam::name),
                     std::make_shared<routes::iam::IamEndpoint>(directory),
                     {},
                     // No request changes IAM any more: its catalog document takes in what the
                     // log holds.
                     [directory](models::service::Stopping stage, const auto&) {
                         if (stage != models::service::Stopping::drained) return;
                         try {
                             directory->stop();
                         } catch (const std::exception& error) {
                             spdlog::error("IAM checkpoint failed: {}", error.what());
                         }
                     }});
    built.push_back(
        {std::string(routes::cloudtrail::name),
         std::make_shared<routes::cloudtrail::CloudTrailEndpoint>(foundation->history)});
    auto s3_endpoint = std::make_shared<routes::s3::S3Endpoint>(s3_service);
    s3_endpoint->with_transfer_floor(flow_floor(
        routes::s3::transport::default_transfer_floor,
        read_environment("QUORAVIN_S3_TRANSFER_MIN_RATE"), "QUORAVIN_S3_TRANSFER_MIN_RATE",
        read_environment("QUORAVIN_FLOW_GRACE_MS"), read_environment("QUORAVIN_FLOW_WINDOW_MS")));
    built.push_back({std::string(routes::s3::name), std::move(s3_endpoint)});
    auto sqs_endpoint = std::make_shared<routes::sqs::SqsEndpoint>(sqs_service);
    built.push_back({std::string(routes::sqs::name), sqs_endpoint,
                     // Waiting receives hold their connections: they may take half of them.
                     [sqs_endpoint](const models::service::Serving& serving) {
                         sqs_endpoint->limit_waiting(serving.max_connections / 2);
                     },
                     // Long polls answer at once instead of holding the drain for up to 20 s.
                     [sqs_endpoint](models::service::Stopping stage, const auto&) {
                         if (stage == models::service::Stopping::requested) {
                             sqs_endpoint->stop_waiting();
                         }
                     }});
    built.push_back(
        {std::string(routes::sns::name), std::make_shared<routes::sns::SnsEndpoint>(sns_service)});
    // DynamoDB keeps its tables in memory only.
    auto dynamodb_service = dynamodb(*foundation);
    built.push_back({std::string(routes::dynamodb::name),
                     std::make_shared<routes::dynamodb::DynamoDbEndpoint>(dynamodb_service)});
    // Code named by S3 is read with S3's authority, so the caller's own right to read it is
    // checked first.
    auto lambda_endpoint = std::make_shared<routes::lambda::LambdaEndpoint>(lambda_service);
    lambda_endpoint
        ->with_objects(std::make_shared<services::s3::access::S3ObjectAccess>(s3_service))
        .with_code_access(routes::lambda::CodeAccess(directory, config.iam.enforcement));
    built.push_back({std::string(routes::lambda::name),
                     std::move(lambda_endpoint),
                     {},
                     // Warm function containers go once the calls have drained; any left at the
                     // deadline go at the next start.
                     [lambda_service](models::service::Stopping stage,
                                      const models::service::Serving& serving) {
                         if (stage == models::service::Stopping::drained) {
                             lambda_service->stop(serving.drain_grace);
                         }
                     }});
    // The global endpoints.
    built.push_back(
        {std::string(routes::sts::name), std::make_shared<routes::sts::StsEndpoint>(directory)});

    // Step 14: the monitoring scheduler's metric export switch.
    [[maybe_unused]] auto export_metrics =
        route53_metric_export(read_environment("QUORAVIN_ROUTE53_METRICS"), foundation->regions);

    Assembly assembly;
    assembly.services = register_services(built);
    assembly.workload_credentials = std::move(workload_source);
    assembly.iam = std::move(directory);
    assembly.cloudwatch = std::move(cloudwatch_service);
    return assembly;
}

}  // namespace quoravin
