// What the archive and lifecycle operations share: the published bucket and the filing of the
// indexes.
#include "services/s3/archive/archive_lifecycle.hpp"

#include "services/s3/components.hpp"

namespace quoravin::services::s3::archive {

models::s3::BucketPtr ArchiveLifecycle::present_bucket(std::string_view name) const {
    try {
        return s3().bucket(name);
    } catch (const models::error::AwsError& error) {
        if (error.code == "NoSuchBucket") return nullptr;
        throw;
    }
}

void ArchiveLifecycle::file_indexes(const BucketMap& state) {
    for (const auto& [name, bucket] : state) {
        due_index_.rebuild(*bucket);
        restore_index_.rebuild(*bucket);
    }
}

void ArchiveLifecycle::file_commit(const models::s3::Bucket* before,
                                   const models::s3::Bucket* after) {
    due_index_.note(before, after);
    restore_index_.note(before, after);
}

}  // namespace quoravin::services::s3::archive
