// DescribeTimeToLive and UpdateTimeToLive of the DynamoDB table settings component, their deferred
// settle, and the start of the expiry patrols.
#include <spdlog/spdlog.h>

#include "services/dynamodb/components.hpp"
#include "services/dynamodb/expiry/expiry.hpp"
#include "services/dynamodb/journal/deleted_journals.hpp"
#include "services/dynamodb/tables/lifecycle.hpp"
#include "services/dynamodb/table_settings/settings.hpp"
#include "services/dynamodb/vault/vault.hpp"
#include "services/loops/delay_loop.hpp"

namespace quoravin::services::dynamodb {

namespace settings = models::dynamodb::settings;

namespace {

// Drops the expired backups and the deleted journals past their period; never throws.
void purge_backups(const std::weak_ptr<vault::Vault>& backups,
                   const std::weak_ptr<pitr::DeletedJournals>& journals, clock::WallTime now) {
    try {
        if (auto held = backups.lock()) held->purge(now);
        if (auto held = journals.lock()) held->purge(now);
    } catch (const std::exception& error) {
        spdlog::error("DynamoDB backup purge failed: {}", error.what());
    }
}

}  // namespace

settings::TimeToLiveDescription TableSettings::time_to_live(const Region& region,
                                                            const TableRef& table) const {
    return tables::resolve(state_, region, table)->read()->time_to_live().described();
}

settings::TimeToLiveSetting TableSettings::update_time_to_live(
    const Region& region, const TableRef& table,
    const settings::TimeToLiveSetting& setting) {
    auto found = tables::resolve(state_, region, table);
    settings::TimeToLiveStatus installed;
    {
        auto locked = found->lock();
        if (locked->description.status != TableStatus::ACTIVE) {
            throw tables::in_use(locked->description);
        }
        auto next = ttl::updated(locked->time_to_live(), setting, state_.clock()->now());
        installed = next.status;
        locked->set_time_to_live(std::move(next));
    }
    settle_ttl_later(std::move(found), installed);
    return setting;
}

void TableSettings::settle_ttl_later(SharedTable table,
                                     settings::TimeToLiveStatus installed) const {
    state_.background()->submit_correlated([table = std::move(table), installed] {
        auto locked = table->lock();
        locked->set_time_to_live(ttl::settled(locked->time_to_live(), installed));
    });
}

void TableSettings::start_ttl_sweeps(const std::vector<Region>& regions,
                                     std::shared_ptr<const loops::Pace> pace,
                                     std::chrono::seconds interval) {
    for (const auto& region : regions) {
        loops::start_delay_loop(
            *state_.background(), pace, interval, state_.expiry(),
            [region, backups = std::weak_ptr<vault::Vault>(state_.vault()),
             journals = std::weak_ptr<pitr::DeletedJournals>(state_.deleted_journals()),
             clock = state_.clock()](expiry::Expiry& alive) {
                alive.sweep(region);
                // Expired system backups and deleted journals go too, so that tables created
                // and deleted in a loop do not grow memory when nobody lists them.
                purge_backups(backups, journals, clock->now());
            });
    }
}

}  // namespace quoravin::services::dynamodb
