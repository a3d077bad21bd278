// The entry rows of a bucket and the rows a change of the bucket touches. An entry row is named
// by its entry key (kind, key, id): "object" rows by object key, "version" rows by object key and
// version id ("null" when the version has none), "upload" rows by upload id, "part" rows by
// upload id and the zero-padded part number, the delivery outbox's "intent" rows by their
// 20-digit position, "sequence" rows (the key's last sequencer number) by object key and the
// batch "receipt" rows (value "1") by receipt name and the metadata "journal" rows (the row's
// JSON text) by their 20-digit position. Stateless, safe from any thread; the views
// point into the buckets they were made from, which must outlive them.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::catalog {

struct EntryKey {
    std::string kind;
    std::string key;
    std::string id;
    auto operator<=>(const EntryKey&) const = default;
};

// The record of one entry row: an object version or part, an upload (its control form), an
// intent, or a sequencer number (its text).
struct EntryRecord {
    const models::s3::Sealed<models::s3::Object>* object = nullptr;
    const models::s3::Sealed<models::s3::MultipartUpload>* upload = nullptr;
    const models::s3::Sealed<models::s3::Intent>* intent = nullptr;
    std::string text;
    // The row's value text.
    const std::string& encoded() const;
    // Equal in every member that the row stores.
    bool same_row(const EntryRecord& other) const;
};

// One row that a change removes (`after` absent), adds (`before` absent) or rewrites.
struct EntryChange {
    EntryKey key;
    std::optional<EntryRecord> before;
    std::optional<EntryRecord> after;
};

// The rows in which two values of one bucket differ, in entry-key order; rows that stay equal
// are skipped, and subtrees the two values share are never visited. Either value may be absent.
std::vector<EntryChange> entry_changes(const models::s3::Bucket* before,
                                       const models::s3::Bucket* after);

}  // namespace quoravin::services::s3::catalog
