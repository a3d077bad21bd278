// Book: what the S3 Tables store tells the logged-state engine about its catalog (models/
// s3tables/catalog.hpp): the change that keeps what it replaced, its log record (every changed
// record whole: a bucket's settings, a namespace, a table, the new revision), the catalog
// document {"buckets", "format", "revision"} and its load with the identity checks, and the
// document's exact compact length, kept from the cached sizes of its records, for the 64 MiB
// limit. Owned by the engine of one TableStore, which calls it under its lock
// (services/engine/logged_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "models/s3tables/catalog.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/owner_shares.hpp"
#include "services/s3tables/work_index.hpp"

namespace quoravin::services::s3tables {

using models::s3tables::BucketPtr;
using models::s3tables::Namespace;
using models::s3tables::Table;
using models::s3tables::TableBucket;
using models::s3tables::TableCatalog;
using models::s3tables::TablePtr;

// The longest compact document text the catalog may hold: 64 MiB, that length accepted.
inline constexpr std::size_t catalog_limit = 67'108'864;

// What the records one principal made (the settings of her buckets, her namespaces and tables,
// as the document writes them) may hold: half of the catalog, so that one principal never fills
// it for every other.
inline constexpr std::size_t owner_share = catalog_limit / 2;

// (bucket key, key within the bucket).
using EntryKey = std::pair<std::string, std::string>;

// What a change wrote over: each touched bucket as it was before (null: there was none), and
// which of its parts the change wrote.
struct Replaced {
    std::map<std::string, BucketPtr> buckets;
    // Buckets whose settings were written, added or removed.
    std::set<std::string> settings;
    std::set<EntryKey> namespaces;
    std::set<EntryKey> tables;
    // The revision before, once the change advanced it.
    std::optional<std::uint64_t> revision;

    bool empty() const { return buckets.empty() && !revision; }
};

// The writes of one transaction on the live catalog. Every write replaces a whole record;
// writing what is already there writes nothing.
class Change : public engine::ReplacingChange<TableCatalog, Replaced> {
  public:
    using ReplacingChange::ReplacingChange;

    // The bucket under `key`; null when there is none.
    BucketPtr bucket(const std::string& key) const;

    // Writes a bucket's settings: every member of `bucket` but its namespaces and tables, which
    // stay those the catalog holds (none for a new bucket). Null removes the bucket with all it
    // holds.
    void put_bucket(const std::string& key, BucketPtr bucket);
    // Writes one namespace of an existing bucket; none removes it.
    void put_namespace(const std::string& bucket, const std::string& name,
                       std::optional<Namespace> entry);
    // Writes one table of an existing bucket under its key (namespace/name); null removes it.
    void put_table(const std::string& bucket, const std::string& key, TablePtr table);

    // Advances the revision by one; throws "InternalFailure" "Catalog revision overflow" (500)
    // at its largest value. The store calls it once for a change that wrote anything.
    void advance_revision();

    void rollback();
    std::string record_text() const;

  private:
    // Keeps the bucket `key` as it was before the first write to it.
    void keep(const std::string& key);
};

// Writes `bucket`'s settings with `edit` applied under `key`.
template <class Edit>
void rewrite_bucket(Change& change, const std::string& key, const TableBucket& bucket,
                    Edit&& edit) {
    auto next = std::make_shared<TableBucket>(bucket);
    edit(*next);
    change.put_bucket(key, std::move(next));
}

// Writes `table` with `edit` applied under `key` (namespace, name).
template <class Edit>
void rewrite_table(Change& change, const EntryKey& key, const Table& table, Edit&& edit) {
    auto next = std::make_shared<Table>(table);
    edit(*next);
    change.put_table(key.first, key.second, std::move(next));
}

class Book : public engine::PlainBook {
  public:
    using State = TableCatalog;
    using Change = s3tables::Change;
    using Replaced = s3tables::Replaced;
    // Whether the backing S3 bucket of that name exists.
    using WarehouseCheck = std::function<bool(const std::string& warehouse)>;

    // `account`: the twelve digits every bucket ARN names. `warehouse` (may be empty: not
    // checked) is asked at load for each bucket's backing bucket; a missing one is a warning.
    Book(std::string account, WarehouseCheck warehouse);

    // Puts back what `replaced` names.
    static void restore(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void reset(const State& state, engine::DocumentSizes* sizes);
    // "ServiceQuotaExceededException" "Table catalog exceeds 64 MiB" (402).
    AwsError over_limit() const;

    // The document's compact text length as every refresh left it.
    std::size_t length() const { return length_; }
    // What `length` would be with `change` (made on `state`, not yet refreshed) applied.
    std::size_t length_with(const State& state, const Change& change) const;
    // Whether `change` (as for length_with) grows the records of an owner past owner_share.
    bool past_share(const State& state, const Change& change) const;
    // "ServiceQuotaExceededException" "The records of this principal hold their share of the
    // table catalog" (402).
    AwsError over_share() const;

    nlohmann::json document(const State& state) const;
    // Throws "InternalFailure" (500): "Invalid S3 Tables catalog" for a document that does not
    // read (a member in `repeated`, the members the stored text repeats, included), "Unknown S3
    // Tables catalog format", "Invalid S3 Tables bucket identity", "Invalid S3 Tables table
    // identity". A bucket whose backing bucket is missing loads with a warning.
    State load(const nlohmann::json& document, const std::vector<std::string>& repeated) const;
    void replay(State& state, const nlohmann::json& record) const;
    // "InternalFailure" "Invalid S3 Tables catalog" (500); `what` is logged, not answered.
    static AwsError invalid(const std::string& what);

    const std::string& account() const { return account_; }
    // What the worker has to do, as every refresh left it.
    const WorkIndex& work() const { return work_; }

  private:
    // The compact bytes one bucket's entry takes in the document (`"key":{...}`, no comma).
    struct BucketBytes {
        std::size_t frame = 0;            // key, colon and the bucket with its maps empty
        std::size_t namespace_bytes = 0;  // `"name":{...}` of each namespace, no commas
        std::size_t namespaces = 0;
        std::size_t table_bytes = 0;
        std::size_t tables = 0;
        std::size_t total() const;
    };
    // The sizes of the buckets `replaced` names as `state` holds them (the cached ones updated),
    // and into `owed` (when given) what each owner's records gained.
    std::map<std::string, BucketBytes> measure(const State& state, const Replaced& replaced,
                                               engine::OwnerShares::Gains* owed = nullptr) const;
    // The sum of every bucket's bytes with `measured` in place of the cached sizes of the
    // buckets `replaced` names.
    std::size_t sum_with(const Replaced& replaced,
                         const std::map<std::string, BucketBytes>& measured) const;
    std::size_t length_of(const State& state, std::size_t buckets_bytes) const;

    std::string account_;
    WarehouseCheck warehouse_;
    std::map<std::string, BucketBytes> sizes_;
    std::size_t buckets_bytes_ = 0;
    // The bytes of each owner's records, as every refresh left them.
    engine::OwnerShares owners_;
    std::size_t length_ = 0;
    WorkIndex work_;
};

}  // namespace quoravin::services::s3tables
