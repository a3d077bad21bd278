// WorkIndex: what the S3 Tables worker has to do, kept beside the catalog by its book so that a
// pass with nothing due finds that out at once: per table with snapshot management enabled the
// time its next expiry is due, per table bucket with metrics the time its next document is due,
// and the tables that follow a replication. Refreshed from the buckets a change touched; its
// times are milliseconds since the epoch. Owned by the book, used under the engine's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "models/s3tables/catalog.hpp"

namespace quoravin::services::s3tables {

// An RFC 3339 time as milliseconds since the epoch; none when the text does not read.
std::optional<std::int64_t> instant_milliseconds(std::string_view text);

// How long snapshot expiry and metrics wait after their last run.
inline constexpr std::int64_t snapshot_period_ms = 3'600'000;
inline constexpr std::int64_t metrics_period_ms = 60'000;

class WorkIndex {
  public:
    using Key = std::pair<std::string, std::string>;  // (bucket key, table key)

    // Builds the index of the whole catalog.
    void reset(const models::s3tables::TableCatalog& state);
    // Takes in the buckets named in `buckets` as `state` now holds them: every table of one in
    // `whole` (its settings changed, or it was added or removed), else the tables in `tables`.
    void refresh(const models::s3tables::TableCatalog& state,
                 const std::map<std::string, models::s3tables::BucketPtr>& buckets,
                 const std::set<std::string>& whole, const std::set<Key>& tables);

    // Whether a pass at `now` has nothing to do.
    bool idle(std::int64_t now) const;
    // The tables whose snapshot expiry is due at `now` and every replicated one, in key order.
    std::set<Key> candidates(std::int64_t now) const;
    // The table buckets whose metrics are due at `now`, in key order.
    std::set<std::string> metrics_due(std::int64_t now) const;

  private:
    void forget_bucket(const std::string& bucket);
    void forget_table(const Key& key);
    void take_table(const models::s3tables::TableBucket& bucket, const Key& key,
                    const models::s3tables::Table& table);
    void take_bucket_metrics(const std::string& key, const models::s3tables::TableBucket& bucket);

    std::map<Key, std::int64_t> snapshot_due_;
    std::set<std::pair<std::int64_t, Key>> snapshot_order_;
    std::map<std::string, std::int64_t> metrics_due_;
    std::set<std::pair<std::int64_t, std::string>> metrics_order_;
    std::set<Key> replicated_;
};

}  // namespace quoravin::services::s3tables
