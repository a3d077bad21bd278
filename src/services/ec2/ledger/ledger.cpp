#include "services/ec2/ledger/ledger.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "models/ec2/arns.hpp"
#include "models/ec2/instance.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::ec2::ledger {
namespace {

thread_local bool inside_ledger = false;

std::string arn(const Region& region, const std::string& account, std::string_view kind,
                const std::string& key) {
    return models::ec2::resource_arn(region.name(), account, kind, key);
}

}  // namespace

Ledger::Inside::Inside() {
    if (inside_ledger) {
        throw std::logic_error("the EC2 ledger was called from inside one of its changes or views");
    }
    inside_ledger = true;
}

Ledger::Inside::~Inside() { inside_ledger = false; }

void Ledger::publish(const Region& region, const Changes& changes) const {
    // One change's events never interleave with another's.
    std::lock_guard lock(observer_mutex_);
    if (!observer_) return;
    const std::string& account = observer_->account();
    for (const auto& change : changes.network) {
        observer_->resource(region, "quoravin.ec2", "Network Configuration Changed",
                            {arn(region, account, kind_text(change.kind), change.key)},
                            {{"status", change.deleted ? "deleted" : "updated"}});
    }
    for (const auto& change : changes.states) {
        observer_->resource(
            region, "aws.ec2", "EC2 Instance State-change Notification",
            {arn(region, account, "instance", change.instance_id)},
            {{"instance-id", change.instance_id},
             {"state", std::string(models::ec2::instance::state_name(change.state))}});
    }
}

void Ledger::observe(std::shared_ptr<const observability::Observability> observer) {
    const bool heard = observer != nullptr;
    {
        std::lock_guard lock(observer_mutex_);
        observer_ = std::move(observer);
    }
    // Without an observer, changes build no events at all.
    if (!heard) {
        states_.deliver_to(nullptr);
        return;
    }
    states_.deliver_to([this](const Region& region, std::vector<Changes>& batch) {
        for (const auto& changes : batch) publish(region, changes);
    });
}

void Ledger::record_event(const Region& region, const std::string& instance_id,
                          InstanceEvent event) {
    Inside inside;
    std::lock_guard lock(histories_mutex_);
    histories_[region.name()][instance_id].add(std::move(event));
}

InstanceHistory Ledger::history(const Region& region, const std::string& instance_id) const {
    Inside inside;
    std::lock_guard lock(histories_mutex_);
    const auto histories = histories_.find(region.name());
    if (histories == histories_.end()) return {};
    const auto it = histories->second.find(instance_id);
    return it == histories->second.end() ? InstanceHistory{} : it->second;
}

void Ledger::operation_outcome(const Region& region, const std::string& instance_id,
                               const std::string& operation, bool succeeded) const {
    Inside inside;
    std::shared_ptr<const observability::Observability> observer;
    {
        std::lock_guard lock(observer_mutex_);
        observer = observer_;
    }
    if (!observer) return;
    observer->resource(region, "quoravin.ec2", "Instance Operation Completed",
                       {arn(region, observer->account(), "instance", instance_id)},
                       {{"operation", operation}, {"outcome", succeeded ? "success" : "failure"}});
}

}  // namespace quoravin::services::ec2::ledger
