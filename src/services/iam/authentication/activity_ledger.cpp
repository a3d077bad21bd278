/*
 * Keeps the notes of verified use in memory, merged so that one entry stands for many calls, and
 * converts service-access records to and from JSON. A flush takes everything with `drain` and must
 * end with `settle` or `restore` before the next `drain`. Until then the key uses it took stay in
 * `flushing_keys_`, where `key_use` still finds them. One mutex guards both the pending notes and
 * that copy.
 */
#include <utility>

#include "models/date_time.hpp"
#include "services/iam/authentication/activity.hpp"

namespace quoravin::services::iam::authentication::activity {

namespace {

// One of the five members of a stored record, when it is a text.
const std::string* text_member(const nlohmann::json& stored, const char* name) {
    const auto found = stored.find(name);
    if (found == stored.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Assigns into the existing strings, so their capacity can be reused when a key is noted again and
// again. The caller holds the ledger's lock.
void assign_use(Ledger::Use& use, clock::WallTime at, std::string_view service,
                std::string_view region) {
    use.at = at;
    use.service.assign(service);
    use.region.assign(region);
}

// Keeps the newer of the two notes under `key`.
template <class Map, class Note>
void merge_note(Map& notes, std::string key, Note note) {
    auto found = notes.find(key);
    if (found == notes.end()) {
        notes.emplace(std::move(key), std::move(note));
    } else if (found->second.at < note.at) {
        // Only a strictly newer note replaces the one in place. On equal times the ledger's own
        // entry stays, since it was noted after the batch was taken out.
        found->second = std::move(note);
    }
}

}  // namespace

void to_json(nlohmann::json& out, const ServiceAccess& access) {
    out = nlohmann::json{{"action", access.action},
                         {"arn", access.arn},
                         {"region", access.region},
                         {"service", access.service},
                         {"time", access.time}};
}

std::optional<ServiceAccess> read_service_access(const nlohmann::json& stored) {
    if (stored.is_array()) {
        if (stored.size() != 5) return std::nullopt;
        // Checked before the conversion because `get<std::string>` throws on another type, while
        // an unreadable record has to come back as nothing.
        for (const auto& member : stored) {
            if (!member.is_string()) return std::nullopt;
        }
        // The order is arn, service, region, action, time, the order of the struct's fields and
        // not the alphabetical one of the JSON object.
        return ServiceAccess{stored[0].get<std::string>(), stored[1].get<std::string>(),
                             stored[2].get<std::string>(), stored[3].get<std::string>(),
                             stored[4].get<std::string>()};
    }
    if (!stored.is_object()) return std::nullopt;
    const auto* arn = text_member(stored, "arn");
    const auto* service = text_member(stored, "service");
    const auto* region = text_member(stored, "region");
    const auto* action = text_member(stored, "action");
    const auto* time = text_member(stored, "time");
    if (!arn || !service || !region || !action || !time) return std::nullopt;
    return ServiceAccess{*arn, *service, *region, *action, *time};
}

std::string_view recorded_region(std::string_view service, std::string_view region) {
    // The result may be a view of the caller's own `region`, so it must not outlive that text.
    return service == "iam" ? std::string_view("N/A") : region;
}

std::string recorded_time(clock::WallTime at) {
    return models::date_time::rfc3339(at, models::date_time::Zone::Numeric);
}

std::size_t Ledger::note_key(std::string_view access_key_id, clock::WallTime at,
                             std::string_view service, std::string_view region) {
    std::lock_guard lock(mutex_);
    auto found = pending_.keys.find(access_key_id);
    if (found == pending_.keys.end()) {
        pending_.keys.emplace(std::string(access_key_id),
                              Use{at, std::string(service), std::string(region)});
    } else if (!(at < found->second.at)) {
        assign_use(found->second, at, service, region);
    }
    // Counts entries, not calls: a thousand uses of one key add one. The caller compares this
    // number with `early_flush_entries`.
    return pending_.size();
}

std::size_t Ledger::note_root(clock::WallTime at, std::string_view service,
                              std::string_view region) {
    std::lock_guard lock(mutex_);
    if (!pending_.root) {
        pending_.root = Use{at, std::string(service), std::string(region)};
    } else if (!(at < pending_.root->at)) {
        assign_use(*pending_.root, at, service, region);
    }
    return pending_.size();
}

std::size_t Ledger::note_access(std::string_view principal_id, std::string_view arn,
                                clock::WallTime at, std::string_view service,
                                std::string_view region, std::string_view action) {
    // The key is built in a buffer of the thread, outside the lock: a note of a key already
    // pending allocates nothing.
    thread_local std::string key;
    key.assign(usage_prefix);
    // Principal P1 calling GetObject on s3 gives "usage:P1:s3:GetObject".
    key.append(principal_id).append(":").append(service).append(":").append(action);
    std::lock_guard lock(mutex_);
    auto found = pending_.accesses.find(key);
    if (found == pending_.accesses.end()) {
        pending_.accesses.emplace(key, Access{at, std::string(arn), std::string(service),
                                              std::string(region), std::string(action)});
    } else if (!(at < found->second.at)) {
        // Service and action are part of the key and already match; the time, ARN and region can
        // differ between calls.
        auto& access = found->second;
        access.at = at;
        access.arn.assign(arn);
        access.region.assign(region);
    }
    return pending_.size();
}

Ledger::Batch Ledger::drain() {
    std::lock_guard lock(mutex_);
    // A copy, because the original leaves with the batch. It overwrites the previous copy, so
    // flushes must not overlap. An empty ledger leaves it empty, and `flush_activity` can then
    // skip `settle`.
    flushing_keys_ = pending_.keys;
    return std::exchange(pending_, Batch{});
}

void Ledger::settle() {
    std::lock_guard lock(mutex_);
    flushing_keys_.clear();
}

void Ledger::restore(Batch batch) {
    std::lock_guard lock(mutex_);
    // Clearing and merging happen under one lock, so no reader finds a key's use in neither place.
    flushing_keys_.clear();
    for (auto& [id, use] : batch.keys) merge_note(pending_.keys, id, std::move(use));
    for (auto& [key, access] : batch.accesses) {
        merge_note(pending_.accesses, key, std::move(access));
    }
    // The same rule as `merge_note`: the batch's root use returns only when none is pending or the
    // pending one is older.
    if (batch.root && (!pending_.root || pending_.root->at < batch.root->at)) {
        pending_.root = std::move(batch.root);
    }
}

std::optional<Ledger::Use> Ledger::key_use(std::string_view access_key_id) const {
    std::lock_guard lock(mutex_);
    const auto pending = pending_.keys.find(access_key_id);
    const auto flushing = flushing_keys_.find(access_key_id);
    if (pending == pending_.keys.end()) {
        if (flushing == flushing_keys_.end()) return std::nullopt;
        return flushing->second;
    }
    // A note of an earlier call may come after a later one was taken out for the flush.
    if (flushing != flushing_keys_.end() && pending->second.at < flushing->second.at) {
        return flushing->second;
    }
    return pending->second;
}

std::size_t Ledger::size() const {
    std::lock_guard lock(mutex_);
    // Notes taken out by a running flush are not counted.
    return pending_.size();
}

}  // namespace quoravin::services::iam::authentication::activity
