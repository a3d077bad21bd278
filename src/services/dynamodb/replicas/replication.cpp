#include "services/dynamodb/replicas/replication.hpp"

#include <stdexcept>
#include <utility>

#include "services/dynamodb/catalog/catalog.hpp"

namespace quoravin::services::dynamodb::replicas::replication {

Replication::Replication(std::weak_ptr<const catalog::Catalog> catalog,
                         std::shared_ptr<partitions::link::RegionLink> link,
                         std::shared_ptr<const clock::Clock> clock)
    : catalog_(std::move(catalog)), link_(std::move(link)), clock_(std::move(clock)) {
    if (!link_) throw std::invalid_argument("Replication needs a region link");
    if (!clock_) throw std::invalid_argument("Replication needs a clock");
}

void Replication::send(const Region& source, const group::SharedGroup& group,
                       const std::vector<Region>& targets, const ReplicatedWrite& write) const {
    for (const auto& target : targets) {
        link_->carry(source, target, [catalog = catalog_, group, target, write] {
            const auto tables = catalog.lock();
            if (!tables) return;
            auto table = tables->find(target, group->table());
            if (!table) return;
            auto locked = table_state::Table::lock(std::move(table));
            if (!locked->replica || locked->replica->group() != group) return;
            locked->apply_replicated(write);
        });
    }
}

}  // namespace quoravin::services::dynamodb::replicas::replication
