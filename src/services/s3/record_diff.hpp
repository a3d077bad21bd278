// The difference of two values of one bucket, record by record: the current objects, the version
// lists and the uploads whose entries differ, found through the persistent maps' own difference,
// so that the cost follows the change and not the bucket. Stateless, safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "models/s3/records.hpp"

namespace quoravin::services::s3 {

// What a change did to one key's version list: `was` and `is` without the versions at their
// fronts and at their backs that both lists hold in the same places (the same records, compared
// by their handles alone, no record read). The version ids of one list are distinct, so a
// version is in the changed stretch of both lists or of neither, and the rest of the two lists
// files the same records under the same ids: comparing the stretches compares the lists. A PUT
// onto a key leaves one version in `is` and none in `was`, however many the key holds.
struct VersionChange {
    std::span<const models::s3::ObjectPtr> was;
    std::span<const models::s3::ObjectPtr> is;
    // The versions both lists hold in front of the stretches (the same in both lists), and
    // behind them.
    std::span<const models::s3::ObjectPtr> front;
    std::span<const models::s3::ObjectPtr> back;
};

// Either list may be null (no list).
inline VersionChange changed_versions(const models::s3::VersionList* was,
                                      const models::s3::VersionList* is) {
    static const models::s3::VersionList kNone;
    const auto& a = was ? *was : kNone;
    const auto& b = is ? *is : kNone;
    std::size_t front = 0;
    const std::size_t shorter = std::min(a.size(), b.size());
    while (front < shorter && a[front] == b[front]) ++front;
    std::size_t back = 0;
    while (back < shorter - front && a[a.size() - 1 - back] == b[b.size() - 1 - back]) ++back;
    const std::span<const models::s3::ObjectPtr> all_a(a), all_b(b);
    return {all_a.subspan(front, a.size() - front - back),
            all_b.subspan(front, b.size() - front - back), all_b.first(front),
            all_b.last(back)};
}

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
// the difference drops or replaces and visit(record, 1) for every one that takes its place; of a
// changed version list only the changed stretch (`changed_versions`).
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
            // The versions both lists hold stay: neither dropped nor added.
            const auto change = changed_versions(was, is);
            for (const auto& version : change.was) visit(*version, -1);
            for (const auto& version : change.is) visit(*version, 1);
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
