/*
 * Seals S3 records into shared immutable objects, compares records by value and keeps what the
 * outbox and the journal derive from their entries in step. Sealing fixes the JSON text inside the
 * constructor, so a record has to be complete before `seal` takes it. The `same` overloads feed
 * the record comparisons, with one helper walking the persistent maps.
 */
#include "models/s3/records.hpp"

#include "models/s3/intent.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>

namespace quoravin::models::s3 {

namespace {

template <class Map, class Equal>
bool same_entries(const Map& a, const Map& b, Equal equal) {
    // Different sizes settle it without a walk. Otherwise the callback marks a difference, `equal`
    // deciding whether two values under one key match.
    if (a.size() != b.size()) return false;
    bool equal_all = true;
    Map::diff(
        a, b, [&](const auto&, const auto*, const auto*) { equal_all = false; }, equal);
    return equal_all;
}

}  // namespace

template <class Record>
Sealed<Record>::Sealed(Record value) : Record(std::move(value)) {
    // The base is initialised first, so the text is taken from the record in its final place.
    // Uploads and buckets keep the control form, so their text leaves out parts and objects.
    if constexpr (std::is_same_v<Record, Object> || std::is_same_v<Record, Intent>) {
        encoded_ = encode(static_cast<const Record&>(*this));
    } else {
        encoded_ = encode_control(static_cast<const Record&>(*this));
    }
}

// The constructor's body is visible only here, so other files can link against it for these four
// types alone.
template class Sealed<Object>;
template class Sealed<MultipartUpload>;
template class Sealed<Bucket>;
template class Sealed<Intent>;

ObjectPtr seal(Object object) { return std::make_shared<const Sealed<Object>>(std::move(object)); }

UploadPtr seal(MultipartUpload upload) {
    return std::make_shared<const Sealed<MultipartUpload>>(std::move(upload));
}

BucketPtr seal(Bucket bucket) { return std::make_shared<const Sealed<Bucket>>(std::move(bucket)); }

BucketPtr seal(Bucket bucket, const Sealed<Bucket>* previous) {
    // These four members are all that varies in a bucket's control form, so a bucket that differs
    // only in its objects can reuse the text.
    if (previous != nullptr && previous->name == bucket.name && previous->region == bucket.region &&
        previous->created == bucket.created && previous->settings == bucket.settings) {
        return std::make_shared<const Sealed<Bucket>>(std::move(bucket), *previous);
    }
    return seal(std::move(bucket));
}

IntentPtr seal(Intent intent) { return std::make_shared<const Sealed<Intent>>(std::move(intent)); }

bool same(const ObjectPtr& a, const ObjectPtr& b) {
    if (a == b) return true;
    return a && b && static_cast<const Object&>(*a) == static_cast<const Object&>(*b);
}

bool same(const UploadPtr& a, const UploadPtr& b) {
    if (a == b) return true;
    return a && b &&
           static_cast<const MultipartUpload&>(*a) == static_cast<const MultipartUpload&>(*b);
}

bool same(const VersionList& a, const VersionList& b) {
    // With both ends given, lists of different lengths are unequal, and order counts.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ObjectPtr& x, const ObjectPtr& y) { return same(x, y); });
}

bool MultipartUpload::operator==(const MultipartUpload& other) const {
    return id == other.id && key == other.key && initiated == other.initiated &&
           headers == other.headers && tags == other.tags &&
           same_entries(parts, other.parts,
                        [](const ObjectPtr& a, const ObjectPtr& b) { return same(a, b); });
}

bool Bucket::operator==(const Bucket& other) const {
    return name == other.name && region == other.region && created == other.created &&
           settings == other.settings &&
           same_entries(objects, other.objects,
                        [](const ObjectPtr& a, const ObjectPtr& b) { return same(a, b); }) &&
           same_entries(versions, other.versions,
                        [](const VersionList& a, const VersionList& b) { return same(a, b); }) &&
           same_entries(uploads, other.uploads,
                        [](const UploadPtr& a, const UploadPtr& b) { return same(a, b); }) &&
           intents == other.intents && sequences == other.sequences && receipts == other.receipts &&
           journal == other.journal;
}

const IntentPtr* Outbox::find(std::uint64_t position) const { return entries_.find(position); }

std::uint64_t Outbox::next_position() const {
    if (entries_.empty()) return 0;
    // Taken from the last key, not the count: positions 3 and 7 give 8. The check for empty keeps
    // size() - 1 from wrapping.
    return entries_.nth(entries_.size() - 1)->first + 1;
}

void Outbox::insert_or_assign(std::uint64_t position, IntentPtr intent) {
    // Must run before `intent` is moved away below. The erase matters when an intent without a
    // body replaces one that carried a blob.
    if (intent->object && !intent->object->delete_marker) {
        carried_.insert_or_assign(position, intent->object->blob);
    } else {
        carried_.erase(position);
    }
    entries_.insert_or_assign(position, std::move(intent));
}

void Outbox::erase(std::uint64_t position) {
    carried_.erase(position);
    entries_.erase(position);
}

bool Outbox::operator==(const Outbox& other) const {
    // `carried_` follows from the entries, so it needs no comparison.
    return same_entries(entries_, other.entries_, [](const IntentPtr& a, const IntentPtr& b) {
        return a == b || (a && b && a->encoded() == b->encoded());
    });
}

std::uint64_t Journal::next_position() const {
    if (rows_.empty()) return 0;
    return rows_.nth(rows_.size() - 1)->first + 1;
}

void Journal::insert_or_assign(std::uint64_t position, std::string row) {
    // A replaced row's length goes out first: with a total of 30, putting 4 bytes over 10 gives
    // 24.
    if (const auto* held = rows_.find(position)) text_length_ -= held->size();
    text_length_ += row.size();
    rows_.insert_or_assign(position, std::move(row));
}

void Journal::erase(std::uint64_t position) {
    if (const auto* held = rows_.find(position)) text_length_ -= held->size();
    rows_.erase(position);
}

void Journal::clear() {
    rows_.clear();
    text_length_ = 0;
}

bool Journal::operator==(const Journal& other) const { return rows_ == other.rows_; }

// Padding makes text order match number order: "00002" sorts before "00010", while "2" would sort
// after "10".
std::string part_row_id(std::uint16_t number) { return fmt::format("{:05}", number); }

std::optional<std::uint16_t> parse_part_row_id(std::string_view id) {
    if (id.starts_with('+')) id.remove_prefix(1);
    if (id.empty()) return std::nullopt;
    std::uint16_t number = 0;
    // A value past 65535 sets `error`; trailing text leaves `end` short, as in "7 ".
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // from_chars takes no sign here, so "+-1" and "++7" stop at once and are refused.
    if (error != std::errc{} || end != id.data() + id.size()) return std::nullopt;
    return number;
}

}  // namespace quoravin::models::s3
