#include "main/acm_factory.hpp"

#include <memory>
#include <string>
#include <utility>

#include "clients/certificates/certificates.hpp"
#include "main/acm_certificates.hpp"
#include "main/apigateway_factory.hpp"
#include "main/catalogs.hpp"
#include "main/elbv2_factory.hpp"
#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "models/failure.hpp"
#include "routes/acm/acm_endpoint.hpp"
#include "routes/acm/descriptor.hpp"
#include "services/acm/certificate_manager.hpp"
#include "services/route53/zones.hpp"

namespace quoravin {

BuiltService acm(Build& build) {
    const auto& foundation = *build.foundation;
    const std::string catalog(routes::acm::name);
    auto zones = build.shared.need<services::route53::zones::HostedZones>("Route 53");
    std::shared_ptr<const clients::certificates::Certificates> backend;
    try {
        backend = std::make_shared<const clients::certificates::Certificates>(
            clients::certificates::Certificates::prepare_workspace(foundation.config.data_dir));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    auto [store, log] = build.catalogs.logged(catalog);
    auto service = std::make_shared<services::acm::CertificateManager>(
        build.catalogs.account(), foundation.clock, std::move(zones), std::move(backend),
        build.catalogs.name_space(catalog));
    // Its certificates load once the server answers; calls wait for them meanwhile (the load
    // also drops the references of the load balancers and domain names of an earlier run).
    try {
        service->start_loading(std::move(store), std::move(log), load_finished(foundation),
                               load_pause(foundation));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    build.shared.keep(service);
    // With a TLS listener, HTTPS listeners and custom domain names take their certificates here.
    provide_certificates(build, service);
    provide_domain_certificates(build, service);
    // Certificates whose records appeared are issued from the server's start, every minute.
    auto start = [foundation = build.foundation,
                  weak = std::weak_ptr(service)](const models::service::Serving&) {
        schedule_certificates(*foundation, [weak] {
            if (const auto manager = weak.lock()) manager->reconcile();
        });
    };
    BuiltService built{catalog, std::make_shared<routes::acm::AcmEndpoint>(service),
                       std::move(start)};
    built.certificate_materials = std::make_shared<const AcmCertificates>(service);
    return built;
}

}  // namespace quoravin
