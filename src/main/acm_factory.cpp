#include "main/acm_factory.hpp"

#include <memory>
#include <string>
#include <utility>

#include "clients/certificates/certificates.hpp"
#include "main/catalogs.hpp"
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
        build.catalogs.account() + "/" + catalog);
    // Its certificates load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    // Certificates whose records appeared are issued from the server's start, every minute.
    auto start = [foundation = build.foundation,
                  weak = std::weak_ptr(service)](const models::service::Serving&) {
        schedule_certificates(*foundation, [weak] {
            if (const auto manager = weak.lock()) manager->reconcile();
        });
    };
    return {catalog, std::make_shared<routes::acm::AcmEndpoint>(service), std::move(start)};
}

}  // namespace quoravin
