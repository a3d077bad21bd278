#include "main/route53_factory.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "models/config/refusal.hpp"
#include "models/failure.hpp"
#include "routes/cloudwatch/local_monitoring.hpp"
#include "routes/dns/dns_authority.hpp"
#include "routes/route53/descriptor.hpp"
#include "routes/route53/route53_endpoint.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/apigateway/api_gateway.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/elbv2/alias_health.hpp"
#include "services/elbv2/elbv2.hpp"
#include "services/elbv2/forwarding.hpp"
#include "services/invocation/dns_targets.hpp"
#include "services/route53/probe.hpp"
#include "services/route53/tick.hpp"
#include "services/route53/zones.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {
namespace {

using services::route53::zones::HostedZones;

// The names the DNS server answers with its configured address: API Gateway's asked first, then
// the balancers'; both held weakly, so that the server keeps neither service.
class WeakDnsTargets final : public services::invocation::DnsTargets {
  public:
    WeakDnsTargets(std::weak_ptr<const services::apigateway::ApiGateway> apis,
                   std::weak_ptr<const services::elbv2::Elbv2> balancers)
        : apis_(std::move(apis)), balancers_(std::move(balancers)) {}

    bool api_domain(std::string_view name) const override {
        const auto apis = apis_.lock();
        return apis && apis->dns_target_exists(name);
    }
    bool load_balancer(std::string_view name) const override {
        const auto balancers = balancers_.lock();
        return balancers && balancers->forwarding().dns_target_exists(name);
    }

  private:
    std::weak_ptr<const services::apigateway::ApiGateway> apis_;
    std::weak_ptr<const services::elbv2::Elbv2> balancers_;
};

// The DNS socket and the authority that answers its queries.
class DnsListener final : public ServiceListener {
  public:
    DnsListener(clients::net::UdpSocket socket, routes::dns::DnsAuthority authority)
        : socket_(std::move(socket)), authority_(std::move(authority)) {}

    std::optional<std::string> serve(const clients::net::Wakeup& stop) override {
        return authority_.serve(socket_, stop);
    }
    std::string announcement() const override { return "DNS on udp " + socket_.local_address(); }

  private:
    clients::net::UdpSocket socket_;
    const routes::dns::DnsAuthority authority_;
};

// The public zones as the balancers hold them: weakly, so that neither service keeps the other.
class WeakZones final : public services::invocation::PublicRecords {
  public:
    explicit WeakZones(std::weak_ptr<const HostedZones> zones) : zones_(std::move(zones)) {}

    std::optional<std::vector<services::invocation::PublicRecord>> public_records_checked(
        std::string_view name) const override {
        const auto zones = zones_.lock();
        if (!zones) return std::nullopt;
        return zones->public_records_checked(name);
    }
    std::vector<services::invocation::PublicRecord> select_records(
        const std::vector<services::invocation::PublicRecord>& records) const override {
        const auto zones = zones_.lock();
        if (!zones) return records;
        return zones->select_records(records);
    }

  private:
    std::weak_ptr<const HostedZones> zones_;
};

}  // namespace

BuiltService route53(Build& build) {
    const auto& foundation = *build.foundation;
    // The monitoring scheduler's metric export switch.
    const auto export_metrics =
        route53_metric_export(read_environment("QUORAVIN_ROUTE53_METRICS"), foundation.regions);
    const std::string catalog(routes::route53::name);
    auto [store, log] = build.catalogs.logged(catalog);
    auto zones = std::make_shared<HostedZones>(foundation.clock, foundation.ids,
                                               build.catalogs.name_space(catalog));
    if (auto health = build.shared.find<services::elbv2::AliasHealth>()) {
        zones->with_alias_health(std::weak_ptr<const services::invocation::AliasHealth>(health));
    }
    const auto cloudwatch = build.shared.find<services::cloudwatch::CloudWatch>();
    const std::shared_ptr<services::invocation::HealthMonitoring> monitoring =
        build.shared.find<routes::cloudwatch::LocalMonitoring>();
    if (monitoring) zones->with_monitoring(monitoring);
    const auto targets = std::make_shared<const WeakDnsTargets>(
        build.shared.find<services::apigateway::ApiGateway>(),
        build.shared.find<services::elbv2::Elbv2>());
    if (auto balancers = build.shared.find<services::elbv2::Elbv2>()) {
        balancers->with_hosted_zones(std::make_shared<const WeakZones>(zones));
    }
    // No record set may take a host name that the buckets or API Gateway's custom domain names
    // answer: the balancers would claim it too, and neither would be reached. A custom domain's
    // own name pointing at its own regional target is how that domain is reached.
    if (auto found = build.shared.find<routes::s3::S3Endpoint>()) {
        zones->refuse_hosts([buckets = std::weak_ptr(found)](std::string_view host) {
            const auto alive = buckets.lock();
            return alive && alive->handles_host(host);
        });
    }
    if (auto found = build.shared.find<services::apigateway::ApiGateway>()) {
        zones->refuse_hosts(
            [apis = std::weak_ptr(found)](std::string_view host, std::string_view target) {
                const auto alive = apis.lock();
                return alive && alive->claims_record(host, target);
            });
    }
    // Its zones load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *zones, std::move(store), std::move(log));
    build.shared.keep(zones);
    BuiltService built{catalog, std::make_shared<routes::route53::Route53Endpoint>(zones)};
    // The health checks' names resolve through the system's own names only, when a check is made
    // and when it is probed.
    const auto answer = foundation.config.dns ? foundation.config.dns->address : "127.0.0.1";
    const auto resolver = std::make_shared<const services::route53::probe::LocalResolver>(
        std::weak_ptr<const services::invocation::PublicRecords>(zones), targets, answer);
    zones->with_resolver(resolver);
    // SNS's HTTP(S) endpoints resolve through the same names, at Subscribe and at each attempt.
    if (auto topics = build.shared.find<services::sns::Sns>()) topics->with_names(resolver);
    // The health checks are probed from the server's start, as long as CloudWatch lives.
    if (cloudwatch) {
        auto pool = std::make_shared<services::route53::tick::ProbePool>(
            zones, std::make_shared<const services::route53::probe::NetworkProbe>(resolver),
            foundation.clock, export_metrics);
        built.start = [foundation = build.foundation, cloudwatch = std::weak_ptr(cloudwatch),
                       monitoring = std::weak_ptr(monitoring), weak = std::weak_ptr(zones), pool,
                       export_metrics](const models::service::Serving&) {
            start_route53_loop<services::cloudwatch::CloudWatch>(
                *foundation, cloudwatch,
                [monitoring, weak, pool, export_metrics](services::cloudwatch::CloudWatch&) {
                    const auto alive = weak.lock();
                    if (!alive || !alive->loaded()) return;
                    services::route53::tick::probe_tick(
                        *alive, *pool, services::route53::tick::monitoring_of(monitoring),
                        export_metrics);
                });
        };
    }
    if (!foundation.config.dns) return built;
    const routes::dns::DnsAuthority authority(zones, targets, foundation.config.dns->address);
    built.listeners.push_back(
        [listen = foundation.config.dns->listen, authority](const models::service::Serving&) {
            auto socket = [&] {
                try {
                    return clients::net::UdpSocket::bind(listen);
                } catch (const clients::net::BindError& error) {
                    throw Failure(models::config::bind_refusal("dns.listen", listen, error.what()));
                }
            }();
            spdlog::info("quoravin DNS listening on {}", socket.local_address());
            return std::make_unique<DnsListener>(std::move(socket), authority);
        });
    return built;
}

}  // namespace quoravin
