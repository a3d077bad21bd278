#include "services/rds/state.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::rds::state {

namespace {

// ARN → status text of every instance of the region.
std::map<std::string, std::string_view> statuses(const RegionState& state) {
    std::map<std::string, std::string_view> result;
    for (const auto& [identifier, instance] : state.instances) {
        result.emplace(instance.arn, models::rds::status_text(instance.status));
    }
    return result;
}

}  // namespace

struct RdsState::Shared {
    std::mutex state_mutex;
    std::map<Region, RegionState> regions;
    bool poisoned = false;

    std::mutex observer_mutex;
    std::shared_ptr<const NoticeSink> observer;
    // Read without the observer lock, so that an unobserved store builds no status maps.
    std::atomic<bool> observed{false};
};

RdsState::RdsState() : shared_(std::make_shared<Shared>()) {}

void RdsState::observe(std::shared_ptr<const observability::Observability> hub) {
    if (!hub) {
        observe(NoticeSink{});
        return;
    }
    observe(NoticeSink([hub](const Region& region, std::vector<std::string> resources,
                             const nlohmann::json& detail) {
        hub->resource(region, notice_source, notice_detail_type, std::move(resources), detail);
    }));
}

void RdsState::observe(NoticeSink sink) {
    std::lock_guard lock(shared_->observer_mutex);
    shared_->observer = sink ? std::make_shared<const NoticeSink>(std::move(sink)) : nullptr;
    shared_->observed.store(shared_->observer != nullptr);
}

bool RdsState::poisoned() const {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->poisoned;
}

void RdsState::run(const Region& region, const std::function<void(RegionState&)>& edit) const {
    // (ARN, status after the edit), in ARN order; then the ARNs removed, in ARN order.
    std::vector<std::pair<std::string, std::string>> changed;
    std::vector<std::string> removed;
    std::exception_ptr failure;
    {
        std::lock_guard lock(shared_->state_mutex);
        if (shared_->poisoned) throw AwsError::internal("rds state poisoned");
        auto& state = shared_->regions[region];
        const bool observed = shared_->observed.load();
        std::map<std::string, std::string_view> before;
        if (observed) before = statuses(state);
        try {
            edit(state);
        } catch (const AwsError&) {
            failure = std::current_exception();
        } catch (...) {
            shared_->poisoned = true;
            throw;
        }
        if (observed) {
            const auto after = statuses(state);
            for (const auto& [arn, status] : after) {
                const auto found = before.find(arn);
                if (found == before.end() || found->second != status) {
                    changed.emplace_back(arn, std::string(status));
                }
            }
            for (const auto& [arn, status] : before) {
                if (after.count(arn) == 0) removed.push_back(arn);
            }
        }
    }
    if (!changed.empty() || !removed.empty()) {
        std::lock_guard lock(shared_->observer_mutex);
        if (shared_->observer) {
            const auto& publish = *shared_->observer;
            for (const auto& [arn, status] : changed) {
                publish(region, {arn}, nlohmann::json{{"status", status}});
            }
            for (const auto& arn : removed) {
                publish(region, {arn}, nlohmann::json{{"status", "deleted"}});
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
}

std::optional<DbInstance> RdsState::advance(const Region& region, const std::string& identifier,
                                            DbStatus expected,
                                            const std::function<void(DbInstance&)>& change) const {
    return with(region, [&](RegionState& state) -> std::optional<DbInstance> {
        const auto found = state.instances.find(identifier);
        if (found == state.instances.end() || found->second.status != expected) {
            return std::nullopt;
        }
        auto copy = found->second;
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
