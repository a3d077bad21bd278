#include "main/efs_factory.hpp"

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "routes/efs/descriptor.hpp"
#include "routes/efs/efs_endpoint.hpp"
#include "services/ec2/ec2.hpp"
#include "services/ec2/networks.hpp"
#include "services/efs/efs.hpp"

namespace quoravin {

BuiltService efs(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    const std::string catalog = "efs";
    auto [store, log] = catalogs.logged(catalog);
    std::shared_ptr<services::efs::Efs> service;
    // Mount targets read their subnets and security groups from EC2, when it is built.
    std::shared_ptr<const services::invocation::VpcNetworks> networks;
    if (auto ec2 = build.shared.find<services::ec2::Ec2>())
        networks = std::make_shared<services::ec2::Networks>(std::move(ec2));
    try {
        service = std::make_shared<services::efs::Efs>(
            catalogs.account(), foundation.clock, foundation.ids,
            foundation.config.data_dir / "efs", std::move(networks), catalogs.name_space(catalog));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    // Its catalog loads once the server answers; calls wait for it meanwhile.
    start_logged(foundation, *service, std::move(store), std::move(log));
    build.shared.keep(service);
    return {std::string(routes::efs::name), std::make_shared<routes::efs::EfsEndpoint>(service)};
}

}  // namespace quoravin
