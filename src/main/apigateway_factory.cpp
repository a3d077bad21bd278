/*
 * Wires API Gateway to S3 and IAM, bounds it by settings from the environment and gives it the
 * hosts it must refuse. The functions meet through build.shared: apigateway takes S3 and IAM from
 * there and keeps its service and endpoint for the other two. execute_api registers that same
 * endpoint under a second name, so both names act on one state. provide_domain_certificates runs
 * later still, once a certificate source exists.
 */
#include "main/apigateway_factory.hpp"

#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/host_certificates.hpp"
#include "routes/apigateway/actions.hpp"
#include "routes/apigateway/api_gateway_endpoint.hpp"
#include "routes/apigateway/descriptor.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/roles/component.hpp"
#include "services/invocation/role_directory.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/source.hpp"

namespace quoravin {

BuiltService apigateway(Build& build) {
    const auto& foundation = *build.foundation;
    auto s3 = build.shared.need<services::s3::S3>("S3");
    auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    // Under "all" every S3 read of the integrations is decided: as their role, or anonymous.
    const bool reads_decided =
        foundation.config.iam.enforcement == models::config::IamEnforcement::All;
    auto objects = std::make_shared<const services::s3::source::S3ObjectSource>(std::move(s3), iam);
    // The integrations' "credentials" name roles of IAM's.
    auto roles = std::shared_ptr<const services::invocation::RoleDirectory>(iam, &iam->roles());
    // The roles pointer shares ownership of the whole IAM directory while pointing at its roles
    // member, so the directory cannot go away while the service holds it.
    auto service = std::make_shared<services::apigateway::ApiGateway>(
        foundation.ids, foundation.clock, std::move(roles), std::move(objects), reads_decided);
    service->limit_templates(
        positive_setting(read_environment("QUORAVIN_APIGATEWAY_TEMPLATE_BYTES"),
                         "QUORAVIN_APIGATEWAY_TEMPLATE_BYTES",
                         services::apigateway::ApiGateway::default_template_bytes));
    // A default-constructed Limits supplies the fallbacks, so the shipped values are written down
    // in one place only.
    const services::apigateway::Holdings::Limits shipped;
    const auto setting = [](const char* name, std::size_t fallback) -> std::size_t {
        return positive_setting(read_environment(name), name, fallback);
    };
    service->holdings().limit({
        .template_bytes =
            setting("QUORAVIN_APIGATEWAY_ACCOUNT_TEMPLATE_BYTES", shipped.template_bytes),
        .deployments = setting("QUORAVIN_APIGATEWAY_DEPLOYMENTS", shipped.deployments),
        .deployment_bytes =
            setting("QUORAVIN_APIGATEWAY_DEPLOYMENT_BYTES", shipped.deployment_bytes),
    });
    // No custom domain name may take the APIs' own hosts or the host names of buckets.
    service->refuse_hosts([](std::string_view host) {
        return routes::apigateway::actions::host_api(host).has_value();
    });
    // S3's endpoint is looked up with find and may be absent; the bucket rule is then left out,
    // whereas the S3 service itself is required above.
    if (auto buckets = build.shared.find<routes::s3::S3Endpoint>()) {
        // Capturing the shared pointer keeps the endpoint alive for as long as the service holds
        // this rule.
        service->refuse_hosts(
            [buckets](std::string_view host) { return buckets->handles_host(host); });
    }
    build.shared.keep(service);
    auto endpoint = std::make_shared<routes::apigateway::ApiGatewayEndpoint>(service);
    // Must come before the endpoint is moved into the result below, which leaves the local pointer
    // null; execute_api depends on this entry.
    build.shared.keep(endpoint);
    BuiltService built{std::string(routes::apigateway::name), std::move(endpoint)};
    // The HTTPS listener presents the certificates of the custom domain names, asked before the
    // load balancers'.
    built.host_certificates =
        std::make_shared<const ServiceCertificates<services::apigateway::ApiGateway>>(service);
    return built;
}

BuiltService execute_api(Build& build) {
    return {std::string(routes::apigateway::execute_api_name),
            build.shared.need<routes::apigateway::ApiGatewayEndpoint>("API Gateway")};
}

void provide_domain_certificates(Build& build,
                                 std::shared_ptr<services::invocation::CertificateSource> source) {
    // Taken before the listener check, so a wrong registration order fails even when no TLS
    // listener is configured.
    const auto service = build.shared.need<services::apigateway::ApiGateway>("API Gateway");
    // Without a TLS listener the service gets no source, and the caller's pointer is simply
    // dropped.
    if (!tls_address(read_environment("QUORAVIN_TLS_LISTEN"))) return;
    service->set_acm(std::move(source));
}

}  // namespace quoravin
