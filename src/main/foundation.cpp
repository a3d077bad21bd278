#include "main/foundation.hpp"

namespace quoravin {

std::shared_ptr<const Foundation> foundation(models::config::Config config,
                                             services::lifecycle::ShutdownHandle shutdown) {
    auto built = std::make_shared<Foundation>();
    built->account = models::account::AccountId(config.account_id);
    built->regions = models::region::RegionCatalog(config.regions);
    built->ids = std::make_shared<services::ids::RandomIds>();
    built->clock = std::make_shared<services::clock::SystemClock>();
    built->background = std::make_shared<services::background::RuntimeBackground>();
    built->pace = std::make_shared<services::loops::SystemPace>(built->clock, std::move(shutdown));
    built->config = std::move(config);
    return built;
}

}  // namespace quoravin
