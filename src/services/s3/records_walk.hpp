// The published S3 state's shape (bucket name → sealed record) and the walk over the object records
// of a bucket in the one order the S3 service uses everywhere: the current objects in key order,
// every version list in key order (each list in its stored order), then the parts of every upload
// in upload order and part-number order. Stateless, safe from any thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "models/s3/records.hpp"

namespace quoravin::services::s3 {

using BucketMap = std::map<std::string, models::s3::BucketPtr, std::less<>>;

template <class Visit>
void for_each_record(const models::s3::Bucket& bucket, Visit&& visit) {
    for (const auto& [key, object] : bucket.objects) visit(*object);
    for (const auto& [key, list] : bucket.versions) {
        for (const auto& version : list) visit(*version);
    }
    for (const auto& [id, upload] : bucket.uploads) {
        for (const auto& [number, part] : upload->parts) visit(*part);
    }
}

// The blob names of every record that is not a delete marker.
inline std::set<std::string, std::less<>> referenced_blobs(const models::s3::Bucket& bucket) {
    std::set<std::string, std::less<>> blobs;
    for_each_record(bucket, [&](const models::s3::Object& object) {
        if (!object.delete_marker) blobs.insert(object.blob);
    });
    return blobs;
}

}  // namespace quoravin::services::s3
