#include "main/lambda_factory.hpp"

#include <array>
#include <cstdio>

#include "clients/client_error.hpp"
#include "clients/code_store.hpp"
#include "clients/docker/docker_cli.hpp"
#include "clients/invocation_channel/invocation_channel.hpp"
#include "clients/net/free_ports.hpp"
#include "clients/probe/probe.hpp"
#include "clients/timer/timer.hpp"
#include "main/container_owner.hpp"
#include "main/ecr_factory.hpp"
#include "main/foundation.hpp"
#include "main/target_policies.hpp"
#include "main/workload_credentials_factory.hpp"
#include "models/ecr/reference.hpp"
#include "models/failure.hpp"
#include "routes/lambda/descriptor.hpp"
#include "routes/lambda/lambda_endpoint.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/ecr/resolution.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/iam/authentication/acting.hpp"
#include "services/iam/directory.hpp"
#include "services/invocation/stream_source.hpp"
#include "services/lambda/lambda.hpp"
#include "services/lambda/mappings/functions.hpp"
#include "services/lambda/mappings/roles.hpp"
#include "services/lambda/mappings/service.hpp"
#include "services/lambda/pool.hpp"
#include "services/s3/access.hpp"

namespace quoravin {

namespace {

// A fresh function container answers its probe within this time, or it is probed again.
constexpr std::chrono::seconds probe_limit{1};
// The pause of an event source mapping's loop after each pass.
constexpr std::chrono::milliseconds mapping_interval{250};

// The event source mappings of the functions: SQS queues through the SQS service, streams
// read through DynamoDB's stream source with given-up records written to S3, and under enforcement "all" the function's role
// decided before a mapping acts for it.
std::shared_ptr<services::lambda::mappings::EventSourceMappings> event_source_mappings(
    Build& build, const std::shared_ptr<services::lambda::Lambda>& service,
    const std::shared_ptr<services::iam::directory::Iam>& directory) {
    namespace mappings = services::lambda::mappings;
    const auto& foundation = *build.foundation;
    auto built = std::make_shared<mappings::EventSourceMappings>(mappings::MappingsParts{
        foundation.account.as_str(), mapping_interval,
        std::make_shared<mappings::LambdaFunctions>(service), service,
        build.shared.need<services::invocation::StreamSource>("DynamoDB's stream source"),
        foundation.ids, foundation.clock, foundation.background, foundation.pace,
        std::make_shared<services::s3::access::S3ObjectAccess>(
            build.shared.need<services::s3::S3>("S3"))});
    built->with_sqs(build.shared.need<routes::sqs::LocalQueues>("SQS"));
    if (foundation.config.iam.enforcement == models::config::IamEnforcement::All) {
        built->with_roles(std::make_shared<services::iam::authentication::acting::OperationRoles>(
            directory, "lambda", "CreateEventSourceMapping"));
    }
    return built;
}

// The function's policy as the acting decision joins it: none for a function that does not
// exist, or Lambda gone.
models::authorization::ResourceAuthorization function_authorization(
    const std::weak_ptr<services::lambda::Lambda>& weak, std::string_view region,
    std::string_view resource) {
    models::authorization::ResourceAuthorization out;
    const auto lambda = weak.lock();
    const auto parsed = models::lambda::FunctionRef::parse(resource, std::nullopt);
    const auto* reference = std::get_if<models::lambda::FunctionRef>(&parsed);
    if (!lambda || reference == nullptr) return out;
    try {
        if (auto policy =
                lambda->function_policy(models::region::Region{std::string(region)}, *reference)) {
            out.policies.push_back({std::string(resource), std::move(*policy)});
        }
    } catch (const AwsError&) {
        // No such function: nothing of its own joins.
    }
    return out;
}

}  // namespace

BuiltService lambda(Build& build) {
    const auto& foundation = *build.foundation;
    auto directory = build.shared.need<services::iam::directory::Iam>("IAM");
    auto objects = build.shared.need<services::s3::S3>("S3");
    const auto root = std::filesystem::absolute(foundation.config.data_dir) / "lambda";
    services::lambda::packages::Packages packages(
        root, std::make_shared<clients::code_store::CodeDirectory>(),
        build.shared.need<services::ecr::resolution::EcrImages>("ECR's image resolution"));
    try {
        packages.clear();
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    auto service = std::make_shared<services::lambda::Lambda>(services::lambda::LambdaParts{
        foundation.account.as_str(), std::move(packages), foundation.config.lambda.runtimes,
        foundation.background, foundation.ids, foundation.clock});
    service->with_observability(foundation.observability);

    std::shared_ptr<clients::invocation_channel::HttpChannel> channel;
    try {
        channel = std::make_shared<clients::invocation_channel::HttpChannel>();
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    auto pool = std::make_shared<services::lambda::pool::WarmPool>(services::lambda::pool::PoolParts{
        "127.0.0.1",
        // Function images from the local registry are pulled from it; nothing else is pulled.
        std::make_shared<clients::docker::DockerCli>(
            foundation.config.docker_binary,
            models::ecr::local_prefix(foundation.config.ecr.registry_port),
            engine_pulls(build)),
        std::make_shared<clients::probe::TcpProbe>(probe_limit),
        std::make_shared<clients::net::KernelPorts>(),
        std::move(channel),
        std::make_shared<clients::timer::ThreadTimer>(),
        foundation.clock,
        foundation.background,
        foundation.config.lambda.max_warm_containers,
        container_owner(foundation.config.data_dir)});
    // Containers a killed server left behind are listed in the background (asking the engine
    // takes tens of milliseconds, which the start does not wait for) while the pool starts none
    // of ours, then removed: a new container of the same name replaces an old one anyway.
    pool->hold_starts();
    foundation.background->submit([pool] {
        auto leftovers = pool->leftovers();
        pool->release_starts();
        pool->remove(leftovers);
    });
    service->with_pool(std::move(pool));
    // Lambda and ECS hand their containers role credentials only when workloads are on.
    if (auto source = workload_credentials(foundation, directory)) {
        service->with_workload_credentials(*source);
        build.shared.keep(
            std::make_shared<services::workload_identity::WorkloadCredentialSource>(*source));
    }
    build.shared.keep(service);
    // A function's own policy joins every acting decision on it; Lambda's endpoint hands it to
    // no direct call, where it only grants what AddPermission added.
    build.shared.need<TargetOwners>("IAM's target owners")
        ->read_with(models::iam::acting::TargetPolicy::function,
                    [weak = std::weak_ptr(service)](std::string_view region, std::string_view,
                                                    std::string_view resource) {
                        return function_authorization(weak, region, resource);
                    });
    // Load balancers registered before it forward to its functions through Lambda groups.
    if (auto elbv2 = build.shared.find<services::elbv2::Elbv2>())
        elbv2->with_lambda(service, service);
    auto event_sources = event_source_mappings(build, service, directory);
    build.shared.keep(event_sources);
    // Code named by S3 is read with S3's authority, so the caller's own right to read it is
    // checked first.
    auto endpoint = std::make_shared<routes::lambda::LambdaEndpoint>(service);
    endpoint->with_objects(std::make_shared<services::s3::access::S3ObjectAccess>(objects))
        .with_code_access(routes::ObjectAccess(directory, foundation.config.iam.enforcement))
        .with_local_registry(
            models::ecr::AccountRegistry{foundation.account, foundation.config.ecr.registry_port})
        .with_mappings(event_sources);
    return {std::string(routes::lambda::name), std::move(endpoint), {},
            // The mappings' loops end as soon as the stop is asked for (an invocation under way
            // is abandoned, its messages reappear later); warm function containers go once the
            // calls have drained, and any left at the deadline go at the next start.
            [service, event_sources](models::service::Stopping stage,
                                     const models::service::Serving& serving) {
                event_sources->stop(serving.drain_grace);
                if (stage == models::service::Stopping::drained) service->stop(serving.drain_grace);
            }};
}

}  // namespace quoravin
