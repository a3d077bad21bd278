/*
 * Runs edits on one region's records and works out which notices they cause. `run` maps ARNs to
 * statuses before and after an edit and queues the differences on the change; the region state
 * then hands them to the function that `observe` installed, which calls the sink. Regions, poison
 * flag and port table sit in one shared block, so they are common to all copies of a handle.
 */
#include "services/rds/state.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::rds::state {

namespace {

// ARN → status text of every instance of the region.
std::map<std::string, std::string_view> statuses(const RegionState& state) {
    // The map taken before an edit is read after it, when instances may be gone. ARNs are
    // therefore copied, and the viewed status text must not live in the record. If two records had
    // one ARN, emplace would keep the first by identifier.
    std::map<std::string, std::string_view> result;
    for (const auto& [identifier, instance] : state.instances) {
        result.emplace(instance.arn, models::rds::status_text(instance.status));
    }
    return result;
}

}  // namespace

struct RdsState::Shared {
    // Nothing to copy or undo: an edit that fails keeps what it changed (see the header).
    Regions regions{services::engine::Rollback::journal};
    std::atomic<bool> poisoned{false};
    PortHolds ports;
};

RdsState::RdsState() : shared_(std::make_shared<Shared>()) {}

void RdsState::observe(std::shared_ptr<const observability::Observability> hub) {
    if (!hub) {
        // Typed explicitly because a bare nullptr would fit both overloads.
        observe(NoticeSink{});
        return;
    }
    // The lambda owns a share of the hub, which keeps it alive while the sink is installed.
    observe(NoticeSink([hub](const Region& region, std::vector<std::string> resources,
                             const nlohmann::json& detail) {
        hub->resource(region, notice_source, notice_detail_type, std::move(resources), detail);
    }));
}

void RdsState::observe(NoticeSink sink) {
    if (!sink) {
        shared_->regions.deliver_to(nullptr);
        return;
    }
    shared_->regions.deliver_to(
        [sink = std::move(sink)](const Region& region, std::vector<Notice>& notices) {
            for (const auto& [arn, status] : notices) {
                sink(region, {arn}, nlohmann::json{{"status", status}});
            }
        });
}

bool RdsState::poisoned() const { return shared_->poisoned.load(); }

const PortHolds& RdsState::ports() const { return shared_->ports; }

void RdsState::run(const Region& region, const std::function<void(RegionState&)>& edit) const {
    // Carries an AwsError out of the callback. Thrown straight through, it would skip the
    // comparison below and the notices of what the edit had already changed.
    std::exception_ptr failure;
    shared_->regions.update(region, [&](Regions::Change& change) {
        // Checked inside the update, so an edit that was waiting while another one poisoned the
        // store is refused too.
        if (shared_->poisoned.load()) throw AwsError::internal("rds state poisoned");
        auto& state = change.state();
        const bool observed = change.heard();
        std::map<std::string, std::string_view> before;
        if (observed) before = statuses(state);
        try {
            edit(state);
        } catch (const AwsError&) {
            failure = std::current_exception();
        } catch (...) {
            // Set before the exception leaves the update, so the next edit already sees it.
            shared_->poisoned = true;
            throw;
        }
        if (!observed) return;
        // (ARN, status after the edit), in ARN order; then the ARNs removed, in ARN order.
        const auto after = statuses(state);
        for (const auto& [arn, status] : after) {
            const auto found = before.find(arn);
            if (found == before.end() || found->second != status) {
                change.notify({arn, std::string(status)});
            }
        }
        for (const auto& [arn, status] : before) {
            if (after.count(arn) == 0) change.notify({arn, "deleted"});
        }
    });
    if (failure) std::rethrow_exception(failure);
}
std::optional<DbInstance> RdsState::advance(const Region& region, const std::string& identifier,
                                            DbStatus expected,
                                            const std::function<void(DbInstance&)>& change) const {
    return with(region, [&](RegionState& state) -> std::optional<DbInstance> {
        const auto found = state.instances.find(identifier);
        // Check and write happen in one edit, so of two tasks expecting the same status, the later
        // one finds it changed and gets none.
        if (found == state.instances.end() || found->second.status != expected) {
            return std::nullopt;
        }
        auto copy = found->second;
        // Works on the copy: if `change` throws, the stored record is untouched.
        change(copy);
        found->second = copy;
        return copy;
    });
}

std::optional<DbInstance> RdsState::instance(const Region& region,
                                             const std::string& identifier) const {
    return with(region, [&](RegionState& state) -> std::optional<DbInstance> {
        const auto found = state.instances.find(identifier);
        if (found == state.instances.end()) return std::nullopt;
        return found->second;
    });
}

}  // namespace quoravin::services::rds::state
