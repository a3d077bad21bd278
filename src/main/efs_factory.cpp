#include "main/efs_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/efs/descriptor.hpp"
#include "routes/efs/efs_endpoint.hpp"
#include "services/ec2/ec2.hpp"
#include "services/efs/efs.hpp"

namespace quoravin {

BuiltService efs(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog = "efs";
    auto [store, log] = catalogs.logged(catalog);
    std::shared_ptr<services::efs::Efs> service;
    try {
        service = std::make_shared<services::efs::Efs>(
            catalogs.account(), foundation.clock, foundation.ids,
            foundation.config.data_dir / "efs", build.shared.find<services::ec2::Ec2>(),
            catalogs.name_space(catalog));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    // Its catalog loads once the server answers; calls wait for it meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {std::string(routes::efs::name), std::make_shared<routes::efs::EfsEndpoint>(service)};
}

}  // namespace quoravin
