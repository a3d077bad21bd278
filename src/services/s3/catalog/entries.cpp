#include "services/s3/catalog/entries.hpp"

#include <algorithm>

namespace quoravin::services::s3::catalog {

using models::s3::Bucket;
using models::s3::ObjectPtr;
using models::s3::UploadPtr;
using models::s3::VersionList;

namespace {

using Rows = std::map<EntryKey, EntryRecord>;

// The rows of one key's version list; when two versions share an id the later one stays.
Rows version_rows(const std::string& key, const VersionList* list) {
    Rows rows;
    if (!list) return rows;
    for (const auto& version : *list) {
        rows.insert_or_assign(EntryKey{"version", key, version->version_id.value_or("null")},
                              EntryRecord{version.get(), nullptr});
    }
    return rows;
}

void compare_rows(const Rows& before, const Rows& after, std::vector<EntryChange>& out) {
    auto old_it = before.begin();
    auto new_it = after.begin();
    while (old_it != before.end() || new_it != after.end()) {
        if (new_it == after.end() || (old_it != before.end() && old_it->first < new_it->first)) {
            out.push_back({old_it->first, old_it->second, std::nullopt});
            ++old_it;
        } else if (old_it == before.end() || new_it->first < old_it->first) {
            out.push_back({new_it->first, std::nullopt, new_it->second});
            ++new_it;
        } else {
            if (!old_it->second.same_row(new_it->second)) {
                out.push_back({new_it->first, old_it->second, new_it->second});
            }
            ++old_it;
            ++new_it;
        }
    }
}

std::optional<EntryRecord> object_record(const ObjectPtr* object) {
    if (!object) return std::nullopt;
    return EntryRecord{object->get(), nullptr};
}

}  // namespace

bool EntryRecord::same_row(const EntryRecord& other) const {
    if (object && other.object) {
        return object == other.object || static_cast<const models::s3::Object&>(*object) ==
                                             static_cast<const models::s3::Object&>(*other.object);
    }
    if (upload && other.upload) return upload == other.upload || encoded() == other.encoded();
    return false;
}

std::vector<EntryChange> entry_changes(const Bucket* before, const Bucket* after) {
    static const Bucket kEmpty;
    const Bucket& old_value = before ? *before : kEmpty;
    const Bucket& new_value = after ? *after : kEmpty;
    std::vector<EntryChange> changes;
    decltype(old_value.objects)::diff(
        old_value.objects, new_value.objects,
        [&](const std::string& key, const ObjectPtr* was, const ObjectPtr* is) {
            EntryChange change{EntryKey{"object", key, ""}, object_record(was), object_record(is)};
            if (!(change.before && change.after && change.before->same_row(*change.after))) {
                changes.push_back(std::move(change));
            }
        },
        [](const ObjectPtr& a, const ObjectPtr& b) { return models::s3::same(a, b); });
    decltype(old_value.versions)::diff(
        old_value.versions, new_value.versions,
        [&](const std::string& key, const VersionList* was, const VersionList* is) {
            compare_rows(version_rows(key, was), version_rows(key, is), changes);
        },
        [](const VersionList& a, const VersionList& b) { return models::s3::same(a, b); });
    decltype(old_value.uploads)::diff(
        old_value.uploads, new_value.uploads,
        [&](const std::string& id, const UploadPtr* was, const UploadPtr* is) {
            std::optional<EntryRecord> old_row, new_row;
            if (was) old_row = EntryRecord{nullptr, was->get()};
            if (is) new_row = EntryRecord{nullptr, is->get()};
            if (!(old_row && new_row && old_row->same_row(*new_row))) {
                changes.push_back({EntryKey{"upload", id, ""}, old_row, new_row});
            }
            static const decltype(models::s3::MultipartUpload::parts) kNoParts;
            decltype(kNoParts)::diff(
                was ? (*was)->parts : kNoParts, is ? (*is)->parts : kNoParts,
                [&](std::uint16_t number, const ObjectPtr* part_was, const ObjectPtr* part_is) {
                    EntryChange change{EntryKey{"part", id, models::s3::part_row_id(number)},
                                       object_record(part_was), object_record(part_is)};
                    if (!(change.before && change.after &&
                          change.before->same_row(*change.after))) {
                        changes.push_back(std::move(change));
                    }
                },
                [](const ObjectPtr& a, const ObjectPtr& b) { return models::s3::same(a, b); });
        },
        [](const UploadPtr& a, const UploadPtr& b) { return models::s3::same(a, b); });
    std::stable_sort(changes.begin(), changes.end(),
                     [](const EntryChange& a, const EntryChange& b) { return a.key < b.key; });
    return changes;
}

}  // namespace quoravin::services::s3::catalog
