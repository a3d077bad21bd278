// RegionLink: the one door through which services send work from one region to another, so that
// an operator can hold or drop that traffic and heal it again. Implemented by the partition
// registry and by OpenLink, which never partitions. Shared (std::shared_ptr) between services;
// implementations are safe to use from any thread.
#pragma once

#include <memory>

#include "models/region.hpp"
#include "services/background/background.hpp"

namespace quoravin::services::partitions::link {

// The answer of a link about traffic between two regions.
enum class Passage {
    Open = 0,     // no partition: the work passes now
    Held = 1,     // a hold-mode partition: the work waits until the partition heals
    Dropped = 2,  // a drop-mode partition: the work is discarded
};

class RegionLink {
  public:
    virtual ~RegionLink() = default;

    // Whether work from `source` may reach `target` now. On Held the caller keeps the work and
    // tries again later; on Dropped it gives the work up (and reports it with drop_noted).
    virtual Passage admits(const Region& source, const Region& target) const = 0;
    // Hands over one piece of cross-region work; the link owns it whatever the answer. Open: it
    // has been started in the background; Held: queued, it starts when the partition heals;
    // Dropped: discarded and counted.
    virtual Passage carry(const Region& source, const Region& target, background::Work work) = 0;
    // The caller gave up one piece of work itself because admits answered Dropped.
    virtual void drop_noted(const Region& source, const Region& target) = 0;
};

// The link that lets everything pass.
class OpenLink final : public RegionLink {
  public:
    explicit OpenLink(std::shared_ptr<background::Background> background)
        : background_(std::move(background)) {}

    Passage admits(const Region&, const Region&) const override { return Passage::Open; }
    // Starts the work at once through the runner's correlated submission.
    Passage carry(const Region& source, const Region& target, background::Work work) override;
    void drop_noted(const Region&, const Region&) override {}

  private:
    std::shared_ptr<background::Background> background_;
};

}  // namespace quoravin::services::partitions::link
