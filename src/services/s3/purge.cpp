// Blob purge: a blob leaves the store only after a commit published a state that no longer
// refers to it.
#include <spdlog/spdlog.h>

#include <set>

#include "services/s3/record_diff.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

void S3State::purge_removed(const Bucket& old_value, const Bucket& new_value) {
    // The records that the change dropped or replaced, found through the difference of the two
    // values; a blob among them leaves only when no record of the writers' view files it and no
    // intent carries it any more (in any bucket: a blob that another bucket shares stays).
    std::set<std::string, std::less<>> dropped;
    diff_each_record(old_value, new_value, [&](const models::s3::Object& object, int sign) {
        if (sign < 0 && !object.delete_marker) dropped.insert(object.blob);
    });
    for (const auto& blob : dropped_carried(old_value, new_value)) dropped.insert(blob);
    for (const auto& blob : dropped) purge(blob);
}

std::set<std::string, std::less<>> S3State::dropped_carried(const Bucket& old_value,
                                                            const Bucket& new_value) {
    std::set<std::string, std::less<>> dropped;
    models::PersistentMap<std::uint64_t, std::string>::diff(
        old_value.intents.carried(), new_value.intents.carried(),
        [&](std::uint64_t, const std::string* was, const std::string*) {
            if (was) dropped.insert(*was);
        },
        [](const std::string& a, const std::string& b) { return a == b; });
    return dropped;
}

void S3State::purge(std::string_view blob) {
    {
        // One lookup in the totals, which count every record that files a blob and every intent
        // that carries one, in any bucket.
        std::lock_guard lock(state_mutex_);
        if (totals_.holds(blob)) return;
    }
    try {
        blob_store_->remove(blob);
        return;
    } catch (const std::exception&) {
        keep_charged(blob);
    }
    spdlog::warn("S3 blob reclamation deferred until recovery");
}

void S3State::keep_charged(std::string_view blob) {
    std::uint64_t estimate = 0;
    try {
        estimate = quota::storage_estimate(blob_store_->size(blob), blob_store_->encrypted());
    } catch (const std::exception&) {
        return;  // an unreadable size or an estimate past 64 bits adds nothing
    }
    std::lock_guard lock(quota_mutex_);
    reservations_.try_emplace(std::string(blob), estimate);
}

}  // namespace quoravin::services::s3
