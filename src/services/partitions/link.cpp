/*
 * Passes work straight to the background runner, whatever the two regions, and reports Open.
 */
#include "services/partitions/link.hpp"

namespace quoravin::services::partitions::link {

Passage OpenLink::carry(const Region&, const Region&, background::Work work) {
    background_->submit_correlated(std::move(work));
    return Passage::Open;
}

}  // namespace quoravin::services::partitions::link
