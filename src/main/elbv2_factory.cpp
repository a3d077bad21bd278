#include "main/elbv2_factory.hpp"

#include <optional>
#include <string_view>

#include "clients/alb_http/http_forwarder.hpp"
#include "clients/client_error.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/host_certificates.hpp"
#include "main/schedulers.hpp"
#include "routes/elbv2/descriptor.hpp"
#include "routes/elbv2/elbv2_endpoint.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/networks.hpp"
#include "services/elbv2/alias_health.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/forwarding.hpp"
#include "services/elbv2/probes.hpp"

namespace quoravin {

BuiltService elbv2(Build& build) {
    const auto& foundation = *build.foundation;
    // ELBv2 serves HTTP on the listen port and HTTPS on the TLS port; an invalid listen port is
    // reported before anything about TLS.
    const auto http = http_port(foundation.config.listen);
    if (auto address = tls_address(read_environment("QUORAVIN_TLS_LISTEN"))) {
        [[maybe_unused]] auto https = https_port(*address, http);
    }
    // Its catalog lives in memory only, so there is nothing to load.
    auto service = std::make_shared<services::elbv2::Elbv2>(
        std::string(foundation.account.as_str()), foundation.ids, foundation.clock,
        std::make_shared<services::ec2::Networks>(build.shared.need<services::ec2::Ec2>("EC2")),
        http);
    // One HTTP client, shared by every forwarded request and health probe.
    try {
        service->with_forwarder(std::make_shared<clients::alb_http::HttpForwarder>());
    } catch (const clients::ClientError& error) {
        throw Failure(error.what());
    }
    build.shared.keep(service);
    // The hosted zones ask it whether the balancer of an alias record is healthy.
    build.shared.keep(std::make_shared<services::elbv2::AliasHealth>(service));
    auto endpoint = std::make_shared<routes::elbv2::Elbv2Endpoint>(service);
    build.shared.keep(endpoint);
    // No custom domain name of API Gateway may take a host name that a balancer answers.
    if (auto gateway = build.shared.find<services::apigateway::ApiGateway>()) {
        gateway->refuse_hosts(
            [endpoint](std::string_view host) { return endpoint->handles_host(host); });
    }
    // Targets are probed from the server's start: every second, the due ones of every region.
    auto start = [foundation = build.foundation, service](const models::service::Serving&) {
        schedule_health(*foundation, [service] {
            for (const auto& region : service->all_regions()) service->probes().probe(region);
        });
    };
    BuiltService built{std::string(routes::elbv2::name), endpoint, std::move(start)};
    // The HTTPS listener presents the certificates of the balancers' HTTPS listeners.
    built.host_certificates =
        std::make_shared<const ServiceCertificates<services::elbv2::Forwarding>>(
            std::shared_ptr<const services::elbv2::Forwarding>(service, &service->forwarding()));
    return built;
}

BuiltService alb(Build& build) {
    return {std::string(routes::elbv2::alb_name),
            build.shared.need<routes::elbv2::Elbv2Endpoint>("ELBv2")};
}

void provide_certificates(Build& build,
                          std::shared_ptr<services::invocation::CertificateSource> source) {
    const auto service = build.shared.need<services::elbv2::Elbv2>("ELBv2");
    const auto address = tls_address(read_environment("QUORAVIN_TLS_LISTEN"));
    if (!address) return;
    service->with_tls(https_port(*address, service->http_port()), std::move(source));
}

}  // namespace quoravin
