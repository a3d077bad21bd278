/*
 * Keeps one map from port to holder behind a mutex. Claims and lookups go by port, while a release
 * scans the whole map by holder.
 */
#include "services/rds/port_holds.hpp"

#include <mutex>

namespace quoravin::services::rds::state {

struct PortHolds::Table {
    mutable std::mutex mutex;
    std::map<std::uint16_t, Holder> holders;
};

PortHolds::PortHolds() : table_(std::make_shared<Table>()) {}

bool PortHolds::claim(std::uint16_t port, const models::region::Region& region,
                      const std::string& identifier) const {
    Holder holder{region, identifier};
    std::lock_guard lock(table_->mutex);
    // An existing entry is left as it is, and `found` then points at it. With 5432 held by
    // `orders` in one region, a repeat claim compares equal and gives true; `orders` of another
    // region gives false.
    const auto [found, added] = table_->holders.try_emplace(port, std::move(holder));
    return added || (found->second.first == region && found->second.second == identifier);
}

void PortHolds::release(const models::region::Region& region, const std::string& identifier) const {
    std::lock_guard lock(table_->mutex);
    std::erase_if(table_->holders, [&](const auto& entry) {
        return entry.second.first == region && entry.second.second == identifier;
    });
}

bool PortHolds::held(std::uint16_t port) const {
    std::lock_guard lock(table_->mutex);
    return table_->holders.count(port) != 0;
}

}  // namespace quoravin::services::rds::state
