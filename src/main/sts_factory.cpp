/*
 * Builds STS over the shared IAM directory, which serves as both of the endpoint's arguments, and
 * adds no listeners.
 */
#include "main/sts_factory.hpp"

#include "routes/sts/descriptor.hpp"
#include "routes/sts/sts.hpp"
#include "services/iam/directory.hpp"

namespace quoravin {

BuiltService sts(Build& build) {
    const auto iam = build.shared.need<services::iam::directory::Iam>("IAM");
    return {std::string(routes::sts::name), std::make_shared<routes::sts::StsEndpoint>(iam, iam)};
}

}  // namespace quoravin
