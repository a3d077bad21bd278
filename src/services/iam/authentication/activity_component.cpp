// The notes a verified caller's successful call leaves for the activity reports: resolved on the
// request and kept in the directory's ledger, written into the IAM state by the next flush.
#include "services/iam/authentication/activity_component.hpp"

#include <utility>
#include <vector>

#include "models/date_time.hpp"
#include "services/background/background.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/credentials/component.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/sessions/component.hpp"

namespace quoravin::services::iam::directory {

namespace {

namespace activity = authentication::activity;

// A key's use as one flush writes it.
struct KeyUse {
    std::string id;
    clock::WallTime at;
    models::iam::LastUsed used;
};

// An account setting as one flush writes it: the root's last use or a service access.
struct Setting {
    std::string key;
    clock::WallTime at;
    nlohmann::json value;
};

// The writes of one flush, prepared outside the catalog's lock.
struct ActivityWrites {
    std::vector<KeyUse> key_uses;
    std::vector<Setting> settings;
};

nlohmann::json last_use_object(const activity::Ledger::Use& use) {
    return nlohmann::json{{"LastUsedDate", activity::recorded_time(use.at)},
                          {"Region", use.region},
                          {"ServiceName", use.service}};
}

ActivityWrites prepare(const activity::Ledger::Batch& batch) {
    ActivityWrites out;
    out.key_uses.reserve(batch.keys.size());
    for (const auto& [id, use] : batch.keys) {
        out.key_uses.push_back(
            {id, use.at,
             models::iam::LastUsed{use.service, use.region, activity::recorded_time(use.at)}});
    }
    out.settings.reserve(batch.accesses.size() + 1);
    if (batch.root) {
        out.settings.push_back({std::string(activity::root_last_used_key), batch.root->at,
                                last_use_object(*batch.root)});
    }
    for (const auto& [key, access] : batch.accesses) {
        out.settings.push_back(
            {key, access.at,
             nlohmann::json(activity::ServiceAccess{access.arn, access.service, access.region,
                                                    access.action,
                                                    activity::recorded_time(access.at)})});
    }
    return out;
}

// When a stored last use of `date` is later than a use at `at`: one whose date does not read
// is not.
bool stored_later(const std::optional<std::string>& date, clock::WallTime at) {
    if (!date) return false;
    const auto written = models::date_time::parse_rfc3339(*date);
    return written && at < *written;
}

// The time of a stored setting of the activity, when it reads.
std::optional<std::string> setting_time(std::string_view key, const nlohmann::json& stored) {
    if (key == activity::root_last_used_key) {
        const auto date = stored.is_object() ? stored.find("LastUsedDate") : stored.end();
        if (date == stored.end() || !date->is_string()) return std::nullopt;
        return date->get<std::string>();
    }
    if (auto access = activity::read_service_access(stored)) return std::move(access->time);
    return std::nullopt;
}

// A key deleted since its use was noted gets no "last_used"; its owner's access is kept anyway.
// A use noted late for an earlier call leaves a later one already stored in place, as does
// each setting.
void write(catalog::IamState& state, const ActivityWrites& writes) {
    for (const auto& [id, at, used] : writes.key_uses) {
        const auto* record = state.credentials.find(id);
        if (record == nullptr || record->kind != "access") continue;
        if (record->last_used && stored_later(record->last_used->date, at)) continue;
        auto changed = *record;
        changed.last_used = used;
        state.credentials.put(id, std::move(changed));
    }
    for (const auto& [key, at, value] : writes.settings) {
        if (const auto* stored = state.account_settings.find(key);
            stored != nullptr && stored_later(setting_time(key, *stored), at)) {
            continue;
        }
        state.account_settings.put(key, value);
    }
}

}  // namespace

void Activity::record_verified_use(std::string_view access_key_id, std::string_view service,
                              std::string_view region, std::string_view action) const {
    const auto kept_region = activity::recorded_region(service, region);
    std::size_t held = 0;
    const auto state = state_.catalog().snapshot();
    if (const auto* key = state->credentials.find(access_key_id);
        key != nullptr && key->kind == "access") {
        principals::validate("user", key->user_name);
        const auto* user = state->users.find(key->user_name);
        if (user == nullptr) throw no_such("user", key->user_name);
        const auto at = state_.clock()->now();
        ledger_.note_key(access_key_id, at, service, kept_region);
        held = ledger_.note_access(key->user_id, user->arn, at, service, kept_region, action);
    } else if (const auto opened = state_.sessions().session(access_key_id)) {
        held = ledger_.note_access(opened->role_id, opened->role_arn, state_.clock()->now(),
                                   service, kept_region, action);
    } else if (state_.root_access_key_id() == access_key_id) {
        held = ledger_.note_root(state_.clock()->now(), service, kept_region);
    } else {
        return;
    }
    if (held > activity::early_flush_entries) wake_activity_flush();
}

void Activity::wake_activity_flush() const {
    if (!state_.background() || wake_pending_.exchange(true)) return;
    // The flush changes the directory; the recording that asks for it only reads it.
    const auto self = std::const_pointer_cast<IamComponents>(state_.weak_from_this().lock());
    if (!self) {
        wake_pending_ = false;
        return;
    }
    state_.background()->submit([directory = std::weak_ptr<IamComponents>(self)] {
        if (const auto alive = directory.lock()) {
            loops::run_round(activity::flush_warnings, [&] { alive->activity().flush_activity(); });
        }
    });
}

void Activity::flush_activity() {
    std::lock_guard flushing(flush_mutex_);
    auto batch = ledger_.drain();
    if (!batch.empty()) {
        try {
            const auto writes = prepare(batch);
            state_.catalog().transact([&](catalog::IamState& state) { write(state, writes); });
        } catch (...) {
            ledger_.restore(std::move(batch));
            throw;
        }
        ledger_.settle();
    }
    wake_pending_ = false;
}

std::optional<models::iam::LastUsed> Activity::pending_key_use(std::string_view access_key_id) const {
    const auto use = ledger_.key_use(access_key_id);
    if (!use) return std::nullopt;
    return models::iam::LastUsed{use->service, use->region, activity::recorded_time(use->at)};
}

nlohmann::json Activity::key_last_use(std::string_view access_key_id) const {
    // The note is read first: a flush that writes it meanwhile then shows in the stored record,
    // where the other order could find it in neither.
    const auto pending = ledger_.key_use(access_key_id);
    auto found = state_.credentials().access_key_use(access_key_id);
    if (!pending) return found;
    const auto& stored = found["last_used"];
    std::optional<std::string> date;
    if (stored.is_object() && stored.contains("LastUsedDate") && stored["LastUsedDate"].is_string()) {
        date = stored["LastUsedDate"].get<std::string>();
    }
    if (!stored_later(date, pending->at)) {
        found["last_used"] = models::iam::LastUsed{pending->service, pending->region,
                                                   activity::recorded_time(pending->at)};
    }
    return found;
}

}  // namespace quoravin::services::iam::directory
