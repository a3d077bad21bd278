// DescribeTimeToLive and UpdateTimeToLive of the DynamoDB service object, their deferred settle,
// and the start of the expiry patrols.
#include <spdlog/spdlog.h>

#include "services/dynamodb/dynamodb.hpp"
#include "services/dynamodb/expiry/expiry.hpp"
#include "services/loops/delay_loop.hpp"

namespace quoravin::services::dynamodb {

namespace settings = models::dynamodb::settings;

// Reports the stored status as it is, so ENABLING or DISABLING is visible until the settle task
// has run.
settings::TimeToLiveDescription DynamoDb::time_to_live(const Region& region,
                                                       const TableRef& table) const {
    return resolve(region, table)->read()->time_to_live().described();
}

settings::TimeToLiveSpecification DynamoDb::update_time_to_live(
    const Region& region, const TableRef& table,
    const settings::TimeToLiveSpecification& specification) {
    auto found = resolve(region, table);
    settings::TimeToLiveStatus installed;
    {
        // This scope ends the lock before the settle task is submitted, because that task locks
        // the same table.
        auto locked = found->lock();
        if (locked->description.status != TableStatus::ACTIVE) {
            throw tables::in_use(locked->description);
        }
        // A refused change throws here, before anything is stored, so the record stays as it was
        // and no settle task is queued.
        auto next = ttl::updated(locked->time_to_live(), specification, parts_.clock->now());
        installed = next.status;
        locked->set_time_to_live(std::move(next));
    }
    settle_ttl_later(std::move(found), installed);
    return specification;
}

// The task owns a share of the table and reads the record afresh under the lock. If the status has
// moved on from `installed` by then, the record is put back unchanged.
void DynamoDb::settle_ttl_later(SharedTable table, settings::TimeToLiveStatus installed) const {
    parts_.background->submit_correlated([table = std::move(table), installed] {
        auto locked = table->lock();
        locked->set_time_to_live(ttl::settled(locked->time_to_live(), installed));
    });
}

// Submits one task per region. Each holds the expiry object weakly, so a waiting loop does not by
// itself keep that object alive.
void DynamoDb::start_ttl_sweeps(const std::vector<Region>& regions,
                                std::shared_ptr<const loops::Pace> pace,
                                std::chrono::seconds interval) {
    for (const auto& region : regions) {
        parts_.background->submit([pace, interval, region,
                                   weak = std::weak_ptr<expiry::Expiry>(expiry_)] {
            loops::DelayLoop<expiry::Expiry>(pace, interval, weak, [region](expiry::Expiry& alive) {
                alive.sweep(region);
            }).run();
        });
    }
}

}  // namespace quoravin::services::dynamodb
