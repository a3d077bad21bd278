/*
 * Gives other services plain reads, key listings and writes of S3 objects by forwarding to the
 * shared service and its bucket records.
 */
#include "services/s3/access.hpp"

#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::access {

S3ObjectAccess::S3ObjectAccess(std::shared_ptr<S3> s3) : s3_(std::move(s3)) {
    // Checked once here, so the methods can dereference s3_ without a test.
    if (!s3_) throw std::invalid_argument("S3ObjectAccess needs the S3 service");
}

std::string S3ObjectAccess::get(std::string_view bucket, std::string_view key) const {
    return s3_->objects().fetch_version(bucket, std::string(key), std::nullopt).body;
}

std::vector<std::string> S3ObjectAccess::keys(std::string_view bucket,
                                              std::string_view prefix) const {
    const auto record = s3_->bucket(bucket);
    std::vector<std::string> found;
    // Keys sharing a prefix are adjacent in the ordered map, so the walk stops at the first
    // mismatch; an empty prefix lists all.
    for (auto it = record->objects.lower_bound(prefix);
         it != record->objects.end() && std::string_view(it->first).starts_with(prefix); ++it) {
        found.push_back(it->first);
    }
    return found;
}

void S3ObjectAccess::put(std::string_view bucket, std::string_view key, std::string body) const {
    s3_->objects().put_object(bucket, std::string(key), body, {}, {});
}

}  // namespace quoravin::services::s3::access
