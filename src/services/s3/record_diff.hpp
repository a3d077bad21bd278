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

// Calls visit(record, -1) for every record (current object, version, part) of `before` that
// the difference drops or replaces and visit(record, 1) for every one that takes its place.
template <class Visit>
void diff_each_record(const models::s3::Bucket& before, const models::s3::Bucket& after,
                      Visit&& visit) {
    using models::s3::ObjectPtr;
    using models::s3::UploadPtr;
    using models::s3::VersionList;
    diff_records(
        before, after,
        [&](const std::string&, const ObjectPtr* was, const ObjectPtr* is) {
            if (was) visit(**was, -1);
            if (is) visit(**is, 1);
        },
        [&](const std::string&, const VersionList* was, const VersionList* is) {
            if (was) {
                for (const auto& version : *was) visit(*version, -1);
            }
            if (is) {
                for (const auto& version : *is) visit(*version, 1);
            }
        },
        [&](const std::string&, const UploadPtr* was, const UploadPtr* is) {
            diff_parts(was, is,
                       [&](std::uint16_t, const ObjectPtr* part_was, const ObjectPtr* part_is) {
                           if (part_was) visit(**part_was, -1);
                           if (part_is) visit(**part_is, 1);
                       });
        });
}

}  // namespace quoravin::services::s3
