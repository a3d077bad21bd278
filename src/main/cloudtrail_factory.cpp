/*
 * Builds the CloudTrail endpoint over the event history the foundation already holds, after
 * setting its lookup limit from the environment.
 */
#include "main/cloudtrail_factory.hpp"

#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "routes/cloudtrail/cloudtrail.hpp"
#include "routes/cloudtrail/descriptor.hpp"
#include "services/cloudtrail/event_history.hpp"

namespace quoravin {

BuiltService cloudtrail(Build& build) {
    // The limit is set on this shared object itself, so it applies to its other holders too.
    const auto& history = build.foundation->history;
    // CloudTrail admits this many lookups per region and second.
    history->set_lookups_per_second(
        cloudtrail_lookups_per_second(read_environment("QUORAVIN_CLOUDTRAIL_LOOKUPS_PER_SECOND")));
    return {std::string(routes::cloudtrail::name),
            std::make_shared<routes::cloudtrail::CloudTrailEndpoint>(history)};
}

}  // namespace quoravin
