#include "main/environment.hpp"
#include "main/factories.hpp"
#include "main/foundation.hpp"
#include "routes/cloudtrail/cloudtrail.hpp"
#include "routes/cloudtrail/descriptor.hpp"
#include "services/observability/observability.hpp"

namespace quoravin {

BuiltService cloudtrail(Build& build) {
    const auto& hub = build.foundation->observability;
    // CloudTrail admits this many lookups per region and second.
    hub->set_lookups_per_second(
        cloudtrail_lookups_per_second(read_environment("QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND")));
    return {std::string(routes::cloudtrail::name),
            std::make_shared<routes::cloudtrail::CloudTrailEndpoint>(hub)};
}

}  // namespace quoravin
