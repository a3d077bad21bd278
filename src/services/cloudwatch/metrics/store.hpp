// MetricStore: every CloudWatch metric of the account in one SQLite database: the metric
// identities and, per identity, unit, UTC minute and source, one sealed aggregate. Owned by the
// CloudWatch service and shared by reference with its callers; safe to use from any thread.
//
// Writes and source replacements that arrive together share one transaction, each in its own
// savepoint: a refused one rolls back alone, and every caller returns only after the COMMIT that
// holds its change (or throws). Queries read under the same lock, so they see a write whole or not
// at all. Every operation may block on the disk. Failures are AwsError: the request's own (400),
// the protector's, or "InternalFailure" "Monitoring database operation failed".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "clients/sqlite/database.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/metrics/sample.hpp"
#include "services/invocation/metric_sources.hpp"
#include "services/locks/combiner.hpp"

namespace quoravin::clients::catalog::protection {
class SecretProtector;
}

namespace quoravin::services::cloudwatch::metrics {

using Protector = std::shared_ptr<const clients::catalog::protection::SecretProtector>;

// One period of a query: its start, the unit and the merged aggregate of its minutes.
struct Period {
    std::int64_t start = 0;
    std::string unit;
    Aggregate aggregate;

    bool operator==(const Period&) const = default;
};

// One metric of a region as the listing reads it: its names, the dimensions column (JSON
// [[name, value], ...]) and the second it was last written.
struct Listed {
    std::string namespace_;
    std::string name;
    std::string dimensions;
    std::int64_t updated = 0;
};

class MetricStore final : public invocation::MetricSources {
  public:
    static constexpr std::int64_t kMaxIdentities = 10000;
    // The identities one principal other than the root may have created.
    static constexpr std::int64_t kCreatorShare = kMaxIdentities / 2;
    // The retentions a store may keep, in days.
    static constexpr std::uint32_t kMinRetentionDays = 1;
    static constexpr std::uint32_t kMaxRetentionDays = 455;

    // The database file at `path` (its directory made 0700, the file 0600, no symbolic link
    // anywhere on the path), sealed with `protector`, keeping `retention_days` (1..455) days.
    static std::unique_ptr<MetricStore> open(const std::filesystem::path& path, std::string account,
                                             Protector protector, std::uint32_t retention_days);
    // An in-memory store without sealing that keeps 15 days and leaves nothing behind.
    static std::unique_ptr<MetricStore> memory(std::string account);
    // The common second half of both: schema, then the ownership check or its first proof.
    static std::unique_ptr<MetricStore> init(clients::sqlite::Database connection,
                                             std::string account, Protector protector,
                                             std::int64_t retention_seconds);

    MetricStore(const MetricStore&) = delete;
    MetricStore& operator=(const MetricStore&) = delete;
    ~MetricStore();

    static std::string key(const Sample& sample) { return metric_id(sample); }
    // The stored form of `bytes` for the purpose text: sealed under the context
    // "cloudwatch:<account>:<purpose>" when the store has a protector, else the text itself.
    std::string encode(std::string_view bytes, std::string_view purpose) const;
    std::string decode(std::string_view stored, std::string_view purpose) const;

    // Adds the samples to their minute aggregates. With a `dedup` identifier already recorded it
    // changes nothing and succeeds; with one, samples older than the retention are refused.
    // Samples of one call that share a metric, unit and minute merge. A new identity is counted
    // to `creator` (empty: the account root and its own services, as every identity of a store
    // made before identities named one); a creator other than the root whose identities would
    // be more than kCreatorShare is refused with "LimitExceeded" "The metric identities of this
    // principal hold their share of the identity quota", so that one principal never takes the
    // quota from every other. Ends with the retention sweep. All or nothing.
    void write(const std::vector<Sample>& samples, const std::optional<std::string>& dedup,
               std::int64_t now, std::string_view creator = {});

    // Replaces everything `source` (not empty) contributed by the samples (distinct in metric,
    // unit and minute), unless a revision at least as high is already applied, which makes the
    // call a successful no-op. All or nothing.
    void replace_source(const std::vector<Sample>& samples, std::string_view source,
                        std::int64_t revision, std::int64_t now) override;

    // The aggregates of the identity's minutes in [start, end) within the retention, merged per
    // period (start + k × period) and unit, from every source; ascending start, then unit.
    std::vector<Period> query(const Sample& identity, std::int64_t start, std::int64_t end,
                              std::int64_t period, const std::optional<std::string>& unit,
                              std::int64_t now);

    // Every metric of `region`, in the order of their ids; at most the identity quota.
    std::vector<Listed> list(std::string_view region);

    std::int64_t retention() const { return retention_; }

  private:
    struct Statements;
    // One write or replacement waiting for the transaction that will hold it.
    struct Pending {
        const std::vector<Sample>* samples = nullptr;
        const std::optional<std::string>* dedup = nullptr;  // set for a write
        std::string_view source;                            // set for a replacement
        std::string_view creator;                           // of a write's new identities
        std::int64_t revision = 0;
        std::int64_t now = 0;
        bool swept = false;  // the change asks for the sweep of its kind
        std::optional<AwsError> error;
    };

    MetricStore(std::string account, clients::sqlite::Database connection, Protector protector,
                std::int64_t retention_seconds);
    // The sealing context of a purpose text: "cloudwatch:<account>:<purpose>".
    std::string context(std::string_view purpose) const;
    void submit(Pending& pending);
    void run_batch(const std::vector<Pending*>& batch);
    void apply_write(Pending& pending);
    void apply_replacement(Pending& pending);
    void check_quota(std::string_view creator);
    void upsert_identity(const Sample& sample, const std::string& id, std::string_view creator,
                         std::int64_t now);

    std::string account_;
    Protector protector_;
    std::int64_t retention_;
    std::mutex mutex_;  // the connection and its statements
    clients::sqlite::Database connection_;
    std::unique_ptr<Statements> statements_;
    // At most this many changes share one transaction, so that none waits behind an unbounded one.
    locks::Combiner<Pending> queue_{256};
};

}  // namespace quoravin::services::cloudwatch::metrics
