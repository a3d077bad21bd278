// Blob purge: a blob leaves the store only after a commit published a state that no longer
// refers to it.
#include <set>

#include "services/s3/record_diff.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

void S3::purge_removed(const Bucket& old_value, const Bucket& new_value) {
    // The records that the change dropped or replaced, found through the difference of the two
    // values; a blob among them leaves only when no record of the writers' view files it and no
    // intent carries it any more (in any bucket: a blob that another bucket shares stays).
    std::set<std::string, std::less<>> dropped;
    auto note = [&](const models::s3::Object& object) {
        if (!object.delete_marker) dropped.insert(object.blob);
    };
    using models::s3::ObjectPtr;
    using models::s3::UploadPtr;
    using models::s3::VersionList;
    diff_records(
        old_value, new_value,
        [&](const std::string&, const ObjectPtr* was, const ObjectPtr*) {
            if (was) note(**was);
        },
        [&](const std::string&, const VersionList* was, const VersionList*) {
            if (was) {
                for (const auto& version : *was) note(*version);
            }
        },
        [&](const std::string&, const UploadPtr* was, const UploadPtr* is) {
            diff_parts(was, is, [&](std::uint16_t, const ObjectPtr* part_was, const ObjectPtr*) {
                if (part_was) note(**part_was);
            });
        });
    for (const auto& blob : dropped_carried(old_value, new_value)) dropped.insert(blob);
    for (const auto& blob : dropped) purge(blob);
}

std::set<std::string, std::less<>> S3::dropped_carried(const Bucket& old_value,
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

void S3::purge(std::string_view blob) {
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

void S3::keep_charged(std::string_view blob) {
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
