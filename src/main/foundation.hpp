// Foundation: the start-up record that every service factory reads: the configuration, the
// account, the regions, the injected clock, identifier source and background runner, and the
// region partitions. Built once by the serving loop, then shared read-only
// (std::shared_ptr<const Foundation>).
#pragma once

#include <memory>
#include <optional>

#include "main/history_token_key.hpp"
#include "models/account.hpp"
#include "models/config/config.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/partitions/partitions.hpp"

namespace quoravin {

struct Foundation {
    models::config::Config config;
    models::account::AccountId account;
    models::region::RegionCatalog regions;
    std::shared_ptr<const services::ids::IdSource> ids;
    std::shared_ptr<const services::clock::Clock> clock;
    std::shared_ptr<services::background::Background> background;
    std::shared_ptr<services::partitions::Partitions> partitions;
    // Read or created at start when the audit journal lives on disk; none with an in-memory
    // journal. The observability hub signs its history page tokens with it.
    std::optional<HistoryTokenKey> history_token_key;
};

// Builds the foundation from the configuration (consumed). Throws Failure with one text.
std::shared_ptr<const Foundation> foundation(models::config::Config config);

}  // namespace quoravin
