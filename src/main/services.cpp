#include "main/services.hpp"

#include <deque>
#include <mutex>

#include "main/acm_factory.hpp"
#include "main/apigateway_factory.hpp"
#include "main/cloudtrail_factory.hpp"
#include "main/cloudwatch_factory.hpp"
#include "main/dynamodb_factory.hpp"
#include "main/ec2_factory.hpp"
#include "main/ecr_factory.hpp"
#include "main/ecs_factory.hpp"
#include "main/efs_factory.hpp"
#include "main/elbv2_factory.hpp"
#include "main/events_factory.hpp"
#include "main/iam_factory.hpp"
#include "main/kinesis_factory.hpp"
#include "main/kms_factory.hpp"
#include "main/lambda_factory.hpp"
#include "main/logs_factory.hpp"
#include "main/rds_factory.hpp"
#include "main/route53_factory.hpp"
#include "main/route53domains_factory.hpp"
#include "main/s3_delivery_factory.hpp"
#include "main/s3_factory.hpp"
#include "main/s3control_factory.hpp"
#include "main/s3files_factory.hpp"
#include "main/s3outposts_factory.hpp"
#include "main/s3tables_factory.hpp"
#include "main/s3vectors_factory.hpp"
#include "main/secretsmanager_factory.hpp"
#include "main/ses_factory.hpp"
#include "main/sns_factory.hpp"
#include "main/sqs_factory.hpp"
#include "main/ssm_factory.hpp"
#include "main/states_factory.hpp"
#include "main/sts_factory.hpp"
#include "main/target_policies.hpp"
#include "routes/acm/descriptor.hpp"
#include "routes/apigateway/descriptor.hpp"
#include "routes/cloudtrail/descriptor.hpp"
#include "routes/cloudwatch/descriptor.hpp"
#include "routes/dynamodb/descriptor.hpp"
#include "routes/ec2/descriptor.hpp"
#include "routes/ecr/descriptor.hpp"
#include "routes/ecs/descriptor.hpp"
#include "routes/efs/descriptor.hpp"
#include "routes/elbv2/descriptor.hpp"
#include "routes/events/descriptor.hpp"
#include "routes/iam/descriptor.hpp"
#include "routes/kinesis/descriptor.hpp"
#include "routes/kms/descriptor.hpp"
#include "routes/lambda/descriptor.hpp"
#include "routes/logs/descriptor.hpp"
#include "routes/rds/descriptor.hpp"
#include "routes/route53/descriptor.hpp"
#include "routes/route53domains/descriptor.hpp"
#include "routes/s3/descriptor.hpp"
#include "routes/s3files/descriptor.hpp"
#include "routes/s3tables/descriptor.hpp"
#include "routes/s3vectors/descriptor.hpp"
#include "routes/secretsmanager/descriptor.hpp"
#include "routes/ses/descriptor.hpp"
#include "routes/sns/descriptor.hpp"
#include "routes/sqs/descriptor.hpp"
#include "routes/ssm/descriptor.hpp"
#include "routes/states/descriptor.hpp"
#include "routes/sts/descriptor.hpp"

namespace quoravin {

namespace {

using models::service::EndpointHandle;
using models::service::ServiceDescriptor;

// Every service: one line each, in the order of their start, each after the services its factory
// takes. A line without a descriptor builds what is not served yet. The services that attach
// certificates to host names are asked in this order too (API Gateway's domain names before
// ELBv2's listeners), and their listeners are opened in it.
// clang-format off
constexpr Registration registrations[] = {
    {routes::iam::name, routes::iam::descriptor, iam},
    {routes::s3vectors::name, routes::s3vectors::descriptor, s3vectors},
    {routes::cloudwatch::name, routes::cloudwatch::descriptor, cloudwatch},
    {routes::sqs::name, routes::sqs::descriptor, sqs},
    {routes::ec2::name, routes::ec2::descriptor, ec2},
    {routes::efs::name, routes::efs::descriptor, efs},
    {routes::kms::name, routes::kms::descriptor, kms},
    {routes::s3::name, routes::s3::descriptor, s3},
    {routes::s3files::name, routes::s3files::descriptor, s3files},
    {routes::s3tables::name, routes::s3tables::descriptor, s3tables},
    {"s3express", routes::s3::express_descriptor, s3express},
    {routes::apigateway::name, routes::apigateway::descriptor, apigateway},
    {routes::apigateway::execute_api_name, routes::apigateway::execute_api_descriptor, execute_api},
    {routes::kinesis::name, routes::kinesis::descriptor, kinesis},
    {routes::dynamodb::name, routes::dynamodb::descriptor, dynamodb},
    {routes::ecr::name, routes::ecr::descriptor, ecr},
    {routes::ecr::api_name, routes::ecr::api_descriptor, api_ecr},
    {routes::elbv2::name, routes::elbv2::descriptor, elbv2},
    {routes::elbv2::alb_name, routes::elbv2::alb_descriptor, alb},
    {routes::ecs::name, routes::ecs::descriptor, ecs},
    {routes::lambda::name, routes::lambda::descriptor, lambda},
    {"s3-object-lambda", routes::s3::object_lambda_descriptor, s3_object_lambda},
    {"s3control", routes::s3::control_descriptor, s3control},
    {"s3-outposts", routes::s3::outposts_descriptor, s3_outposts},
    {routes::sns::name, routes::sns::descriptor, sns},
    {routes::states::name, routes::states::descriptor, states},
    {routes::cloudtrail::name, routes::cloudtrail::descriptor, cloudtrail},
    {routes::sts::name, routes::sts::descriptor, sts},
    {routes::logs::name, routes::logs::descriptor, logs},
    {routes::events::name, routes::events::descriptor, events},
    {"s3-delivery", nullptr, s3_delivery},
    {routes::secretsmanager::name, routes::secretsmanager::descriptor, secretsmanager},
    {routes::ssm::name, routes::ssm::descriptor, ssm},
    {routes::rds::name, routes::rds::descriptor, rds},
    {routes::route53::name, routes::route53::descriptor, route53},
    {routes::route53domains::name, routes::route53domains::descriptor, route53domains},
    {routes::ses::name, routes::ses::descriptor, ses},
    {routes::acm::name, routes::acm::descriptor, acm},
};
// clang-format on

ServiceDescriptor named(std::string name) {
    ServiceDescriptor out;
    out.name = std::move(name);
    return out;
}

// The row of `name` in `rows`, added at the end when there is none.
ServiceDescriptor& row(std::vector<ServiceDescriptor>& rows, std::string_view name) {
    for (auto& known : rows) {
        if (known.name == name) return known;
    }
    return rows.emplace_back(named(std::string(name)));
}

// The wire protocols, observed catalogs, sealed files and CORS of the services not built yet.
void pending_wire_and_storage(std::vector<ServiceDescriptor>& out) {
    using models::request::Protocol;
    for (const char* query : {"autoscaling", "cloudformation", "elasticache", "redshift"}) {
        row(out, query).protocol = Protocol::Query;
    }
    // SES calls signed for "email" name their IAM actions "ses".
    row(out, "email").iam_prefix = "ses";
    // Their buckets and listeners answer browsers with rules of their own.
    for (const char* own : {"s3express"}) {
        row(out, own).own_cors = true;
    }
}

// The services not built yet whose calls the gateway must already tell apart, in the order in
// which unsigned calls are offered to them: this is the one place that knows their rules until
// each exports its own descriptor.
std::vector<ServiceDescriptor> pending() {
    std::vector<ServiceDescriptor> out;
    // The load balancers' data plane, first of those taking unsigned calls.
    out.push_back(routes::elbv2::alb_descriptor(nullptr));
    // API Gateway's stages before S3's buckets, whose unsigned paths would take theirs.
    out.push_back(routes::apigateway::execute_api_descriptor(nullptr));
    out.push_back(routes::s3::member_descriptor("s3express", true, nullptr));
    pending_wire_and_storage(out);
    return out;
}

}  // namespace

ServiceDescriptor describe(std::string_view name, EndpointHandle endpoint) {
    for (const auto& registration : registrations) {
        if (registration.name == name && registration.describe) {
            return registration.describe(std::move(endpoint));
        }
    }
    for (auto& rules : pending()) {
        if (rules.name == name) {
            rules.endpoint = std::move(endpoint);
            return std::move(rules);
        }
    }
    auto plain = named(std::string(name));
    plain.endpoint = std::move(endpoint);
    return plain;
}

const models::service::ServiceRegistry& service_rules() {
    static const models::service::ServiceRegistry rules = [] {
        models::service::ServiceRegistry out;
        for (auto& pending_rules : pending()) out.add(std::move(pending_rules));
        for (const auto& registration : registrations) {
            if (registration.describe) out.add(registration.describe(nullptr));
        }
        return out;
    }();
    return rules;
}

void know_services(std::span<const Registration> added) {
    if (added.empty()) {
        models::service::make_known(service_rules());
        return;
    }
    // Known for the rest of the process: kept, one registry for each program that adds services.
    static std::mutex keeping;
    static std::deque<models::service::ServiceRegistry> kept;
    const std::lock_guard lock(keeping);
    auto& rules = kept.emplace_back(service_rules());
    for (const auto& registration : added) {
        if (registration.describe) rules.add(registration.describe(nullptr));
    }
    models::service::make_known(rules);
}

models::service::ServiceRegistry register_services(const std::vector<BuiltService>& built) {
    know_services();
    models::service::ServiceRegistry registry;
    for (auto& rules : pending()) registry.add(std::move(rules));
    for (const auto& service : built) {
        auto descriptor = describe(service.name, service.endpoint);
        descriptor.start = service.start;
        descriptor.stop = service.stop;
        registry.add(std::move(descriptor));
    }
    return registry;
}

std::vector<services::observability::registry::Entry> audit_classifications(
    std::span<const Registration> added) {
    std::vector<services::observability::registry::Entry> out;
    auto add = [&out](const ServiceDescriptor& descriptor) {
        out.push_back({descriptor.name, descriptor.classification, descriptor.audited});
    };
    for (const auto& table : {std::span<const Registration>(registrations), added}) {
        for (const auto& registration : table) {
            if (registration.describe) add(registration.describe(nullptr));
        }
    }
    for (const auto& rules : pending()) add(rules);
    return out;
}

models::service::ServiceRegistry build_services(Build& build, ServingHooks& hooks,
                                                std::span<const Registration> added) {
    know_services(added);
    models::service::ServiceRegistry registry;
    for (auto& rules : pending()) registry.add(std::move(rules));
    const auto register_each = [&](std::span<const Registration> table) {
        for (const auto& registration : table) {
            auto built = registration.build(build);
            hooks.take(built);
            // An owner of acting targets hands their policies as its endpoint does for a direct
            // call (IAM's factory, the first, keeps the owners).
            if (const auto owners = build.shared.find<TargetOwners>()) {
                owners->read_through(registration.name, built.endpoint);
            }
            if (!registration.describe) continue;
            auto descriptor = registration.describe(std::move(built.endpoint));
            descriptor.start = std::move(built.start);
            descriptor.stop = std::move(built.stop);
            registry.add(std::move(descriptor));
        }
    };
    register_each(registrations);
    register_each(added);
    return registry;
}

}  // namespace quoravin
