// Multi-region access points as the S3 Control state keeps them: records of `regional` with the
// Kind "mrap" (under their ARN), "mrap-operation" (asynchronous requests, under their request
// token ARN) and "mrap-client" (client tokens, under "mrap-client:" + SHA-256 hex). The lookup
// index of one published state, the reading of an MRAP's routes, and the reply form of a record.
// Pure functions and immutable values; safe from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/persistent_map.hpp"
#include "models/s3control/regional_records.hpp"
#include "models/s3control/state.hpp"

namespace quoravin::services::s3control::mrap {

using models::s3control::Snapshot;

inline constexpr std::string_view mrap_kind = models::s3control::MrapRecord::kind;
inline constexpr std::string_view operation_kind = models::s3control::MrapOperation::kind;
inline constexpr std::string_view client_kind = models::s3control::MrapClientToken::kind;
// The only region MRAP control requests are served in.
inline constexpr std::string_view control_region = "us-west-2";
// Live regional records above which no new asynchronous request is stored.
inline constexpr std::size_t regional_quota = 10000;

// One route of an MRAP record, in the record's order.
struct Route {
    std::string bucket;
    std::string region;
    // The dial is the integer 100.
    bool active = false;
};
// The routes of an MRAP record ("Routes"; none when it is not an array). Entries whose "Bucket"
// or "Region" is not a text are skipped.
std::vector<Route> routes(const nlohmann::json& record);
// Whether a route object's "TrafficDialPercentage" is the integer 100.
bool active(const nlohmann::json& route);

// The reply form of an MRAP record: {"Name", "Alias", "CreatedAt", "PublicAccessBlock",
// "Status", "Regions"}, each copied (null when absent); neither the ARN nor the routes.
nlohmann::json report(const nlohmann::json& record);

// Whether a regional record counts against the quota: every record but client-token records and
// requests no longer "IN_PROGRESS".
bool live(const nlohmann::json& record);

// The lookup of MRAPs in one published state: name, alias and ARN to the key of the first "mrap"
// record (in key order) that carries it, the names with an asynchronous request "IN_PROGRESS",
// and the count of live regional records. Immutable once built; the index of a later state is
// derived from an earlier one's by visiting only the regional records in which the two differ.
class Index {
  public:
    explicit Index(Snapshot state);
    // The index of `state`, derived from `before` (of any other state; the closer, the cheaper).
    Index(Snapshot state, const Index& before);

    const Snapshot& state() const { return state_; }
    // The key of the first MRAP record whose "Name", "Alias" or "Arn" is `identifier`.
    std::optional<std::string> find(std::string_view identifier) const;
    // A copy of that record; none when there is none.
    std::optional<nlohmann::json> record(std::string_view identifier) const;
    // Live regional records (`live`) of the state.
    std::size_t live_records() const { return live_; }
    // Whether an "mrap-operation" record "IN_PROGRESS" has the "Name" `name`.
    bool in_progress(std::string_view name) const;

  private:
    // (text, key of a record carrying it): ordered, so the first key of a text comes first.
    using Carriers = models::PersistentMap<std::pair<std::string, std::string>, bool>;
    // Adds (`sign` 1) or takes out (-1) what the record under `key` contributes.
    void count(const std::string& key, const nlohmann::json& record, int sign);
    static std::optional<std::string> first(const Carriers& carriers, std::string_view text);

    Snapshot state_;
    Carriers texts_;
    Carriers pending_;
    std::size_t live_ = 0;
};

// What the member check knows of a bucket: its name, region, and whether it is an Outposts
// bucket (its settings hold "x-quoravin-outposts-arn").
struct MemberBucket {
    std::string name;
    std::string region;
    bool outposts = false;
};

}  // namespace quoravin::services::s3control::mrap
