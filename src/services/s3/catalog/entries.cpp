/*
 * Works out which entry rows must be removed, added or rewritten to turn one value of a bucket
 * into another. entry_changes runs a diff over each container of the bucket and wraps what differs
 * in EntryRecord views, which same_row then compares so that equal rows are dropped. Version lists
 * take another path: their changed stretch becomes two sorted maps that compare_rows merges. The
 * collected changes are sorted at the end, because the diffs run container by container and not in
 * key order.
 */
#include "services/s3/catalog/entries.hpp"

#include <algorithm>
#include <span>

#include "models/s3/intent.hpp"
#include "services/s3/record_diff.hpp"

namespace quoravin::services::s3::catalog {

using models::s3::Bucket;
using models::s3::ObjectPtr;
using models::s3::UploadPtr;
using models::s3::VersionList;

namespace {

using Rows = std::map<EntryKey, EntryRecord>;

// The rows of versions of one key's list; when two versions share an id the later one stays.
Rows version_rows(const std::string& key, std::span<const ObjectPtr> list) {
    Rows rows;
    for (const auto& version : list) {
        // Assigning, not inserting, is what lets the later of two versions with one id win. The
        // map also gives the sorted order that compare_rows depends on.
        rows.insert_or_assign(EntryKey{"version", key, version->version_id.value_or("null")},
                              EntryRecord{version.get(), nullptr, nullptr, {}});
    }
    return rows;
}

// Merges two sorted maps in one pass and appends the differences to `out`. With versions a and b
// before, and b and c after, a comes out as removed, b is compared and skipped when equal, and c
// comes out as added.
void compare_rows(const Rows& before, const Rows& after, std::vector<EntryChange>& out) {
    auto old_it = before.begin();
    auto new_it = after.begin();
    while (old_it != before.end() || new_it != after.end()) {
        // The end checks come first in both conditions, so neither iterator is dereferenced at its
        // end. The last branch is reached only when both keys are equal.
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

// A null pointer from a diff means that the record is absent on that side, which becomes an empty
// optional.
std::optional<EntryRecord> object_record(const ObjectPtr* object) {
    if (!object) return std::nullopt;
    return EntryRecord{object->get(), nullptr, nullptr, {}};
}

}  // namespace

// The rows built here set at most one of the three pointers. With none set, the row's value is its
// own text, as for sequence, receipt and journal rows.
const std::string& EntryRecord::encoded() const {
    if (object) return object->encoded();
    if (upload) return upload->encoded();
    if (intent) return intent->encoded();
    return text;
}

// Tries pointer equality first, so records shared by both bucket values are settled without
// encoding or comparing members.
bool EntryRecord::same_row(const EntryRecord& other) const {
    if (intent || other.intent) return intent == other.intent || encoded() == other.encoded();
    if (!object && !upload && !other.object && !other.upload) return text == other.text;
    if (object && other.object) {
        // The casts choose the comparison of the plain Object, so two separately sealed records
        // with equal members count as the same row.
        return object == other.object || static_cast<const models::s3::Object&>(*object) ==
                                             static_cast<const models::s3::Object&>(*other.object);
    }
    if (upload && other.upload) return upload == other.upload || encoded() == other.encoded();
    // Reached when the two sides hold different kinds of record, such as an object against an
    // upload.
    return false;
}

std::vector<EntryChange> entry_changes(const Bucket* before, const Bucket* after) {
    // Stands in for an absent side, so creation appears as every row added and deletion as every
    // row removed, with no special case in the diffs below.
    static const Bucket kEmpty;
    const Bucket& old_value = before ? *before : kEmpty;
    const Bucket& new_value = after ? *after : kEmpty;
    std::vector<EntryChange> changes;
    // Drops a change only when both sides are present and their rows are equal. An addition or a
    // removal always passes.
    auto keep = [&](EntryChange change) {
        if (!(change.before && change.after && change.before->same_row(*change.after))) {
            changes.push_back(std::move(change));
        }
    };
    diff_records(
        old_value, new_value,
        [&](const std::string& key, const ObjectPtr* was, const ObjectPtr* is) {
            keep({EntryKey{"object", key, ""}, object_record(was), object_record(is)});
        },
        [&](const std::string& key, const VersionList* was, const VersionList* is) {
            // The versions both lists hold keep their rows: only the changed stretch is
            // compared, whatever the number of versions the key holds.
            const auto stretch = changed_versions(was, is);
            // Appends directly without `keep`, because compare_rows has already left out the equal
            // rows.
            compare_rows(version_rows(key, stretch.was), version_rows(key, stretch.is), changes);
        },
        [&](const std::string& id, const UploadPtr* was, const UploadPtr* is) {
            std::optional<EntryRecord> old_row, new_row;
            if (was) old_row = EntryRecord{nullptr, was->get(), nullptr, {}};
            if (is) new_row = EntryRecord{nullptr, is->get(), nullptr, {}};
            keep({EntryKey{"upload", id, ""}, old_row, new_row});
            // Runs even when `keep` dropped the upload's own row, so a change that touches only
            // parts still yields their rows. For a new or an aborted upload one side is null here
            // too.
            diff_parts(
                was, is,
                [&](std::uint16_t number, const ObjectPtr* part_was, const ObjectPtr* part_is) {
                    keep({EntryKey{"part", id, models::s3::part_row_id(number)},
                          object_record(part_was), object_record(part_is)});
                });
        });
    using models::s3::IntentPtr;
    // Separately sealed intents with the same encoded text count as equal. The position is written
    // with 20 digits, enough for the largest 64-bit number, 18446744073709551615, so text order
    // matches numeric order.
    models::s3::Outbox::Entries::diff(
        old_value.intents.entries(), new_value.intents.entries(),
        [&](std::uint64_t position, const IntentPtr* was, const IntentPtr* is) {
            std::optional<EntryRecord> old_row, new_row;
            if (was) old_row = EntryRecord{nullptr, nullptr, was->get(), {}};
            if (is) new_row = EntryRecord{nullptr, nullptr, is->get(), {}};
            keep({EntryKey{"intent", models::s3::intent_row_id(position), ""}, old_row, new_row});
        },
        [](const IntentPtr& a, const IntentPtr& b) { return a == b || a->encoded() == b->encoded(); });
    decltype(old_value.sequences)::diff(
        old_value.sequences, new_value.sequences,
        [&](const std::string& key, const std::uint64_t* was, const std::uint64_t* is) {
            std::optional<EntryRecord> old_row, new_row;
            // The number is turned into text owned by the record, unlike the object, upload and
            // intent rows, which only point into the bucket.
            if (was) old_row = EntryRecord{nullptr, nullptr, nullptr, models::s3::encode_sequence(*was)};
            if (is) new_row = EntryRecord{nullptr, nullptr, nullptr, models::s3::encode_sequence(*is)};
            keep({EntryKey{"sequence", key, ""}, old_row, new_row});
        },
        [](std::uint64_t a, std::uint64_t b) { return a == b; });
    decltype(old_value.receipts)::diff(
        old_value.receipts, new_value.receipts,
        [&](const std::string& name, const bool* was, const bool* is) {
            std::optional<EntryRecord> old_row, new_row;
            // Only the presence of the name is stored. Two receipts that differ in their flag
            // would both give "1", and `keep` would drop them.
            if (was) old_row = EntryRecord{nullptr, nullptr, nullptr, "1"};
            if (is) new_row = EntryRecord{nullptr, nullptr, nullptr, "1"};
            keep({EntryKey{"receipt", name, ""}, old_row, new_row});
        },
        [](bool a, bool b) { return a == b; });
    models::s3::Journal::Rows::diff(
        old_value.journal.rows(), new_value.journal.rows(),
        [&](std::uint64_t position, const std::string* was, const std::string* is) {
            std::optional<EntryRecord> old_row, new_row;
            if (was) old_row = EntryRecord{nullptr, nullptr, nullptr, *was};
            if (is) new_row = EntryRecord{nullptr, nullptr, nullptr, *is};
            keep({EntryKey{"journal", models::s3::intent_row_id(position), ""}, old_row, new_row});
        },
        [](const std::string& a, const std::string& b) { return a == b; });
    // Kinds sort as text, so "intent" and "journal" rows come first and "version" rows last,
    // whatever order the diffs ran in.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const EntryChange& a, const EntryChange& b) { return a.key < b.key; });
    return changes;
}

}  // namespace quoravin::services::s3::catalog
