// Foundation: the start-up record that every service factory reads: the configuration, the
// account, the regions, the observability hub with its audit journal, the CloudTrail event
// history over it, the injected clock,
// identifier source and background runner, the region partitions, and the pace that background
// loops keep (which ends their waits when the process stops). Built once by the serving loop, then shared read-only
// (std::shared_ptr<const Foundation>).
#pragma once

#include <memory>
#include <vector>

#include "main/loads.hpp"
#include "models/account.hpp"
#include "models/config/config.hpp"
#include "models/region.hpp"
#include "services/background/background.hpp"
#include "services/cloudtrail/event_history.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "services/observability/registry/registry.hpp"
#include "services/loops/pace.hpp"
#include "services/partitions/partitions.hpp"

namespace quoravin {

struct Foundation {
    models::config::Config config;
    models::account::AccountId account;
    models::region::RegionCatalog regions;
    // Held strongly only here and by whoever takes a copy; the background runner holds it weakly.
    std::shared_ptr<services::observability::Observability> observability;
    std::shared_ptr<services::cloudtrail::EventHistory> history;
    std::shared_ptr<const services::ids::IdSource> ids;
    std::shared_ptr<const services::clock::Clock> clock;
    std::shared_ptr<services::background::Background> background;
    std::shared_ptr<const services::loops::Pace> pace;
    std::shared_ptr<services::partitions::Partitions> partitions;
    // The services' loads that run once the server answers.
    std::shared_ptr<Loads> loads;
};

// Builds the foundation from the configuration (consumed); its loops stop on `shutdown`. The
// audit classifies calls as `classifications` say (audit_classifications of main/services.hpp:
// the shipped services and a test program's own). Throws Failure with one text.
std::shared_ptr<const Foundation> foundation(
    models::config::Config config, services::lifecycle::ShutdownHandle shutdown,
    std::vector<services::observability::registry::Entry> classifications);

}  // namespace quoravin
