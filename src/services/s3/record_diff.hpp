// The difference of two values of one bucket, record by record: the current objects, the version
// lists and the uploads whose entries differ, found through the persistent maps' own difference,
// so that the cost follows the change and not the bucket. Stateless, safe from any thread.
#pragma once

#include "models/s3/records.hpp"

namespace quoravin::services::s3 {

// Calls, in this order and each in key order: objects(key, was, is) for every current object
// that differs, versions(key, was, is) for every version list that differs and uploads(id, was,
// is) for every upload that differs; `was` is null for an entry only `after` has, `is` null for
// one only `before` has.
template <class Objects, class Versions, class Uploads>
void diff_records(const models::s3::Bucket& before, const models::s3::Bucket& after,
                  Objects&& objects, Versions&& versions, Uploads&& uploads) {
    using models::s3::ObjectPtr;
    using models::s3::UploadPtr;
    using models::s3::VersionList;
    decltype(before.objects)::diff(
        before.objects, after.objects, objects,
        [](const ObjectPtr& a, const ObjectPtr& b) { return models::s3::same(a, b); });
    decltype(before.versions)::diff(
        before.versions, after.versions, versions,
        [](const VersionList& a, const VersionList& b) { return models::s3::same(a, b); });
    decltype(before.uploads)::diff(
        before.uploads, after.uploads, uploads,
        [](const UploadPtr& a, const UploadPtr& b) { return models::s3::same(a, b); });
}

// The parts in which two values of one upload differ (either may be null), as above.
template <class Parts>
void diff_parts(const models::s3::UploadPtr* before, const models::s3::UploadPtr* after,
                Parts&& parts) {
    static const decltype(models::s3::MultipartUpload::parts) kNone;
    decltype(kNone)::diff(before ? (*before)->parts : kNone, after ? (*after)->parts : kNone, parts,
                          [](const models::s3::ObjectPtr& a, const models::s3::ObjectPtr& b) {
                              return models::s3::same(a, b);
                          });
}

}  // namespace quoravin::services::s3
