#include "main/services.hpp"

#include <array>

#include "main/factories.hpp"
#include "routes/cloudtrail/descriptor.hpp"
#include "routes/dynamodb/descriptor.hpp"
#include "routes/iam/descriptor.hpp"
#include "routes/lambda/descriptor.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/s3/descriptor.hpp"
#include "routes/sns/descriptor.hpp"
#include "routes/sqs/descriptor.hpp"
#include "routes/sts/descriptor.hpp"

namespace quoravin {

namespace {

using models::service::EndpointHandle;
using models::service::ServiceDescriptor;

// Every service: one line each, in the order of their start, each after the services its factory
// takes. A line without a descriptor builds what is not served yet.
// clang-format off
constexpr Registration registrations[] = {
    {routes::iam::name, routes::iam::descriptor, iam},
    {"monitoring", nullptr, cloudwatch},
    {routes::sqs::name, routes::sqs::descriptor, sqs},
    {"ec2", nullptr, ec2},
    {routes::s3::name, routes::s3::descriptor, s3},
    {routes::lambda::name, routes::lambda::descriptor, lambda},
    {"elasticloadbalancing", nullptr, elbv2},
    {routes::sns::name, routes::sns::descriptor, sns},
    {"ses", nullptr, ses},
    {routes::cloudtrail::name, routes::cloudtrail::descriptor, cloudtrail},
    {routes::dynamodb::name, routes::dynamodb::descriptor, dynamodb},
    {routes::sts::name, routes::sts::descriptor, sts},
    {"route53", nullptr, route53},
};
// clang-format on

// An API Gateway call to a stage: /restapis/{api}/{stage}/_user_request_/…
bool user_request_path(const models::raw_call::RawCall& call) {
    static constexpr std::array<std::string_view, 7> methods = {"GET",   "PUT",    "HEAD",   "POST",
                                                                "PATCH", "DELETE", "OPTIONS"};
    if (std::find(methods.begin(), methods.end(), call.method) == methods.end()) return false;
    std::string_view path = call.path;
    if (path.size() < 10 || !path.starts_with("/restapis/")) return false;
    std::size_t start = 0;
    for (int segment = 0; segment < 4; ++segment) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    auto end = path.find('/', start);
    return path.substr(start, end == std::string_view::npos ? end : end - start) ==
           "_user_request_";
}

ServiceDescriptor named(std::string name) {
    ServiceDescriptor out;
    out.name = std::move(name);
    return out;
}

// The services not built yet whose calls the gateway must already tell apart, in the order in
// which unsigned calls are offered to them: this is the one place that knows their rules until
// each exports its own descriptor.
std::vector<ServiceDescriptor> pending() {
    std::vector<ServiceDescriptor> out;
    // The load balancers' data plane: their hosts carry user traffic on every path, unaudited,
    // unsigned bodies at most 1 MiB.
    auto balancers = named("alb");
    balancers.takes_unsigned = true;
    balancers.owns_whole_host = true;
    balancers.unsigned_body_limit = 1'048'576;
    balancers.audited = false;
    out.push_back(std::move(balancers));
    // API Gateway's data plane: its hosts and the stage paths, unaudited.
    auto apis = named("execute-api");
    apis.takes_unsigned = true;
    apis.unsigned_path = user_request_path;
    apis.audited = false;
    out.push_back(std::move(apis));
    out.push_back(routes::s3::member_descriptor("s3express", true, nullptr));
    out.push_back(routes::s3::member_descriptor("s3-outposts", true, nullptr));
    out.push_back(routes::s3::member_descriptor("s3-object-lambda", false, nullptr));
    out.push_back(routes::s3::control_descriptor(nullptr));
    // Route 53 and its domains are global; Route 53 answers with its own REST-XML error.
    auto zones = named("route53");
    zones.global = true;
    zones.errors.encode = [](const AwsError& error, const AwsRequest& request) {
        static const routes::protocol::reply::RestXmlReply reply{
            std::string(routes::protocol::reply::kRoute53Namespace)};
        return reply.error(error, request.request_id);
    };
    out.push_back(std::move(zones));
    auto domains = named("route53domains");
    domains.global = true;
    out.push_back(std::move(domains));
    auto keys = named("kms");
    keys.strict_keys = true;
    out.push_back(std::move(keys));
    for (const char* query : {"rds", "ec2"}) {
        auto service = named(query);
        service.errors.query = true;
        out.push_back(std::move(service));
    }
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

models::service::ServiceRegistry register_services(const std::vector<BuiltService>& built) {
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

models::service::ServiceRegistry build_services(Build& build,
                                                std::span<const Registration> added) {
    models::service::ServiceRegistry registry;
    for (auto& rules : pending()) registry.add(std::move(rules));
    const auto register_each = [&](std::span<const Registration> table) {
        for (const auto& registration : table) {
            auto built = registration.build(build);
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
