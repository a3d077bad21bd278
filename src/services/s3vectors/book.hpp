// Book: what the S3 Vectors store tells the logged-state engine about its catalog
// (models/s3vectors/catalog.hpp): the change that keeps the buckets it replaced, its log record
// (every changed record whole: a bucket's settings, an index's settings, a vector or its
// removal, and the new revision), the "s3vectors" document and its load with every stored
// identity and rule checked. Owned by the engine of one VectorStore, which calls it under its
// lock (services/engine/logged_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "models/s3vectors/catalog.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/owner_shares.hpp"
#include "services/engine/undoing_book.hpp"

namespace quoravin::services::s3vectors {

using models::s3vectors::BucketPtr;
using models::s3vectors::IndexPtr;
using models::s3vectors::VectorBucket;
using models::s3vectors::VectorCatalog;
using models::s3vectors::VectorIndex;

// The longest compact text the catalog document may have.
inline constexpr std::size_t catalog_limit = 67'108'864;
// What the records one principal wrote (her buckets' and indexes' settings and her vectors, as
// the document writes them) may hold: half of the catalog, so that one principal never fills it
// for every other.
inline constexpr std::size_t owner_share = catalog_limit / 2;

// What a change wrote over: each bucket it replaced by key (null: there was none) and the
// revision before it.
struct Replaced {
    std::map<std::string, BucketPtr> buckets;
    std::optional<std::uint64_t> revision;

    bool empty() const { return buckets.empty() && !revision; }
};

// The writes of one transaction; each replaces a whole bucket (its indexes with it).
class Change : public engine::ReplacingChange<VectorCatalog, Replaced> {
  public:
    using ReplacingChange::ReplacingChange;

    // Null removes. The bucket must be measured (models::s3vectors::measure).
    void put_bucket(const std::string& key, BucketPtr bucket);
    void set_revision(std::uint64_t revision);

    void rollback();
    std::string record_text() const;
};

class Book : public engine::UndoingBook<Book> {
  public:
    using State = VectorCatalog;
    using Change = s3vectors::Change;
    using Replaced = s3vectors::Replaced;

    explicit Book(std::string account);

    static void undo(State& state, const Replaced& replaced);
    // The catalog's length is kept in its records (`rendered`); the book keeps the bytes of
    // each owner's records, from what the change replaced (refresh) or the whole state (reset).
    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void reset(const State& state, engine::DocumentSizes* sizes);
    // Undoes the change, then counts the owners' bytes again from the state.
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    // "ServiceQuotaExceededException" with the quota text (402).
    AwsError over_limit() const;
    // What each owner's records gained from the buckets `replaced` holds to those of `state`.
    static engine::OwnerShares::Gains owed(const State& state, const Replaced& replaced);
    // Whether `change` (on `state`, not yet refreshed) grows an owner's records past
    // owner_share.
    bool past_share(const State& state, const Change& change) const;
    // "ServiceQuotaExceededException" "The records of this principal hold their share of the
    // vector catalog" (402).
    AwsError over_share() const;

    nlohmann::json document(const State& state) const;
    // Reads and checks the document: "Invalid S3 Vectors catalog", "Unknown S3 Vectors catalog
    // format", "Invalid S3 Vectors bucket identity", "Invalid S3 Vectors index catalog" (500),
    // and the member error and the encryption and metadata refusals of a broken rule.
    State load(const nlohmann::json& document) const;
    void replay(State& state, const nlohmann::json& record) const;
    // "InternalFailure" "Invalid S3 Vectors catalog" (500).
    static AwsError invalid(const std::string& what);

  private:
    std::string account_;
    // The bytes of each owner's records, as every refresh left them.
    engine::OwnerShares owners_;
};

// The quota error: "ServiceQuotaExceededException" "Local S3 Vectors quota exceeded (100
// buckets/region, 100 indexes/bucket, 100000 vectors/index, 64 MiB catalog)" (402).
AwsError quota_exceeded();

// Checks a catalog as the load does, for the installation's `account`.
void check_catalog(const VectorCatalog& catalog, const std::string& account);

}  // namespace quoravin::services::s3vectors
