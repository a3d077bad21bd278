// Blob purge: a blob leaves the store only after a commit published a state that no longer
// refers to it.
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

void S3::purge_removed(const Bucket& old_value, const Bucket& new_value) {
    const auto kept = referenced_blobs(new_value);
    for (const auto& blob : referenced_blobs(old_value)) {
        if (!kept.contains(blob)) purge(blob);
    }
}

void S3::purge(std::string_view blob) {
    {
        std::lock_guard lock(state_mutex_);
        for (const auto& [name, bucket] : state_) {
            if (delivery::referenced_blobs(*bucket).contains(blob)) return;
        }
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
