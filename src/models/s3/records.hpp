// The S3 records: `Bucket`, `Object` (one object version, also one uploaded part; object.hpp) and
// `MultipartUpload`, and their one JSON form, which the S3 catalog stores and the quotas measure.
// Records are plain values while they are built; once shared they are sealed
// (`std::shared_ptr<const Sealed<T>>`): immutable, safe to read from any thread, and carrying the
// JSON text encoded once at sealing. A bucket's `objects`, `versions` and `uploads` and an upload's
// `parts` are persistent maps, so copying a record costs O(1) and a copy never shares a change.
//
// Stable interface (other modules build on it): the member names, types and defaults of the three
// records; `Sealed`, `seal`, the pointer aliases and `same`; `encode`, `encode_control`, the
// `read_*` functions and `UnreadableRecord`; the entry-length helpers; the part row ids;
// `Object::response`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/persistent_map.hpp"
#include "models/request.hpp"
#include "models/s3/object.hpp"
#include "models/s3/sealed.hpp"
#include "models/tag.hpp"

namespace quoravin::models::s3 {

using date_time::Instant;
using tag::Tag;

// Setting name → the stored document's raw bytes.
using Settings = std::map<std::string, std::string>;

struct MultipartUpload {
    std::string id;
    std::string key;
    Instant initiated{};
    Headers headers;
    std::vector<Tag> tags;
    PersistentMap<std::uint16_t, ObjectPtr> parts;  // part number → part

    // Members equal, parts compared by their records.
    bool operator==(const MultipartUpload& other) const;
};

// The delivery outbox of a bucket: position → intent, oldest first, each new one after the last;
// beside it, kept as intents come and go, the blobs of the versions its intents carry (delete
// markers aside), so that asking for them costs those intents alone. A value, copied in O(1).
class Outbox {
  public:
    using Entries = PersistentMap<std::uint64_t, IntentPtr>;

    const Entries& entries() const { return entries_; }
    // Position → blob, for the intents that carry a version with a body.
    const PersistentMap<std::uint64_t, std::string>& carried() const { return carried_; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Entries::const_iterator begin() const { return entries_.begin(); }
    Entries::const_iterator end() const { return entries_.end(); }
    const IntentPtr* find(std::uint64_t position) const;
    // The position after the last one (0 for an empty outbox).
    std::uint64_t next_position() const;

    void insert_or_assign(std::uint64_t position, IntentPtr intent);
    void erase(std::uint64_t position);

    // The same intents (equal texts) at the same positions.
    bool operator==(const Outbox& other) const;

  private:
    Entries entries_;
    PersistentMap<std::uint64_t, std::string> carried_;
};

// The metadata journal of a bucket: position → row (its compact JSON text), oldest first, each
// new row after the last; beside it, kept as rows come and go, the rows' total length, so that
// the length of the journal's JSON form is known without a walk. A value, copied in O(1).
class Journal {
  public:
    using Rows = PersistentMap<std::uint64_t, std::string>;

    const Rows& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // The sum of the rows' lengths.
    std::size_t text_length() const { return text_length_; }
    // The position after the last one (0 for an empty journal).
    std::uint64_t next_position() const;

    void insert_or_assign(std::uint64_t position, std::string row);
    void erase(std::uint64_t position);
    void clear();

    // The same rows at the same positions.
    bool operator==(const Journal& other) const;

  private:
    Rows rows_;
    std::size_t text_length_ = 0;
};

struct Bucket {
    std::string name;
    std::string region;
    Instant created{};
    Settings settings;
    PersistentMap<std::string, ObjectPtr> objects;     // key → current version
    PersistentMap<std::string, VersionList> versions;  // key → versions, newest first
    PersistentMap<std::string, UploadPtr> uploads;     // upload id → upload
    // The delivery outbox: position → intent, oldest first, each new one after the last; and
    // object key → the last sequencer number issued for that key. Neither is part of the
    // bucket's JSON form: the catalog keeps them in rows of their own.
    Outbox intents;
    PersistentMap<std::string, std::uint64_t> sequences;
    // The receipts of batch changes ("batch-receipt/<id>"), each written in the commit of the
    // change it stands for and never removed; kept by the catalog in rows of their own
    // ("receipt"), so that a commit rewrites only the receipts it adds.
    PersistentMap<std::string, bool> receipts;
    // The rows of the metadata journal, not part of the bucket's JSON form either: the catalog
    // keeps them in rows of their own ("journal"), so that a commit writes only the rows it adds
    // and drops.
    Journal journal;

    // Members equal, nested records compared by value.
    bool operator==(const Bucket& other) const;
};

ObjectPtr seal(Object object);
UploadPtr seal(MultipartUpload upload);
BucketPtr seal(Bucket bucket);
// As seal(bucket); when the name, region, creation time and settings are those of `previous`,
// whose control form is then the same, that text is taken instead of writing the settings again
// (a bucket's settings, its reports state among them, can be megabytes).
BucketPtr seal(Bucket bucket, const Sealed<Bucket>* previous);

// Both null, or the same record, or equal records.
bool same(const ObjectPtr& a, const ObjectPtr& b);
bool same(const UploadPtr& a, const UploadPtr& b);
bool same(const VersionList& a, const VersionList& b);

// The compact JSON form, members in declared order. Writing cannot fail.
std::string encode(const MultipartUpload& upload);  // parts included
std::string encode(const Bucket& bucket);           // everything nested
// The forms the catalog keeps in the upload's and the bucket's own rows: the same record with
// `parts`, respectively `objects`, `versions` and `uploads`, written as empty objects.
std::string encode_control(const MultipartUpload& upload);
std::string encode_control(const Bucket& bucket);

// Read the JSON form (text or bytes alike); only white space may follow the record. Members of
// other names are ignored; a repeated member, a missing required one or a value of the wrong
// type refuses the record. Throw UnreadableRecord.
MultipartUpload read_upload(std::string_view text);
Bucket read_bucket(std::string_view text);

// Lengths in the bucket's whole encoding, so that its size can follow a change without encoding
// it again. Each entry's length counts the comma that separates it from the next, so:
// encode(bucket).size() == encode_control(bucket).size() + the entry lengths of `objects`,
// `versions` and `uploads` - the number of these three maps that are not empty.
std::size_t object_entry_length(std::string_view key, const Sealed<Object>& object);
std::size_t versions_entry_length(std::string_view key, const VersionList& versions);
std::size_t upload_entry_length(std::string_view id, const Sealed<MultipartUpload>& upload);
// The same sum taken over the whole bucket (a full walk, for checks).
std::size_t encoded_length(const Bucket& bucket);
// The stored length of the bucket's delivery, receipt and journal rows (intents, sequencer
// numbers, batch receipts and metadata journal rows), which the metadata figure counts beside the
// JSON form; and of one of them.
std::size_t delivery_length(const Bucket& bucket);
std::size_t sequence_length(std::uint64_t counter);
// The stored length of one receipt row (its name and its value "1").
std::size_t receipt_length(std::string_view name);

// The catalog's row id of a part: the number in decimal, zero-padded to 5 digits ("00007").
std::string part_row_id(std::uint16_t number);
// Reads a part row id back: decimal digits, optionally after one "+", leading zeros allowed
// ("00007", "007", "7", "+7"), at most 65535. Nothing for anything else (empty, "-1", "65536").
std::optional<std::uint16_t> parse_part_row_id(std::string_view id);

}  // namespace quoravin::models::s3
