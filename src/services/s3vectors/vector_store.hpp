// VectorStore: the S3 Vectors service object. It keeps the whole catalog of vector buckets,
// indexes and vectors on the logged-state engine over the sealed "s3vectors" catalog and runs
// every operation by name through `execute`: the operation's members are checked before the lock;
// a read takes the catalog under the lock and works on it after releasing it; a change runs on
// the live catalog under the lock, raises the revision, is held to the 64 MiB document and is
// made durable before it answers. Built once at assembly and shared; safe for concurrent calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/authorization.hpp"
#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/s3vectors/book.hpp"

namespace quoravin::services::s3vectors {

class VectorStore;

// One operation as its handler sees it: the store, the request's region, the time of the call
// (whole milliseconds since the epoch, in seconds, read once) and the members.
struct Call {
    const VectorStore& store;
    std::string_view operation;
    const std::string& region;
    double now;
    const nlohmann::json& input;
    // The principal the records the call writes name (principal_of the verified caller's ARN).
    std::string_view owner = {};
};

// A handler answers the reply from `catalog`; a mutating one writes through `change` (null for a
// read), whose state is `catalog`.
using Handler = nlohmann::json (*)(const Call& call, const VectorCatalog& catalog, Change* change);

// What a call creates, whose tagging it needs when its "tags" are not empty.
enum class Creates : std::uint8_t { nothing, bucket, index };

// What a call needs beside its own action (routes/s3vectors/actions.hpp): "s3vectors:GetVectors"
// on its resource when it returns the vectors' data or metadata (the member `reads_when_given`
// is there, or one of the `reads_when_true` is true), and "s3vectors:TagResource" on what it
// creates.
struct Terms {
    std::string_view reads_when_given{};
    std::array<std::string_view, 2> reads_when_true{};
    Creates creates = Creates::nothing;
};

// The operation table's row: its name, whether it only reads (its handler then runs on the
// catalog as the lock showed it, after the lock), its handler (operations.cpp) and its terms.
using Operation = models::operation_table::Operation<Handler, Terms>;

// The operation named exactly `name`; null for none of the 21.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

class VectorStore : public engine::LoggedLifecycle<Book> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/s3vectors").
    VectorStore(std::string account, std::shared_ptr<const clock::Clock> clock,
                std::string name_space);

    // The stored state starts and stops as LoggedLifecycle says: a store that does not seal is
    // refused with "InternalFailure" "S3 Vectors requires an encrypted snapshot store".

    // Runs `operation` on `input`. Throws AwsError: "NotImplementedException" "Unknown S3
    // Vectors operation" (501) for a name outside the 21 (nothing else looked at), the member
    // checks', the operation's, "InternalFailure" "Vector revision exhausted" (500), the quota
    // error for a document past 64 MiB, and the log's.
    nlohmann::json execute(const AwsRequest& request, std::string_view operation,
                           const nlohmann::json& input);

    // The resource side of the decision on `resource` for a request whose members are `input`:
    // the bucket's policy, and the account, transport, request-tag and resource-tag keys.
    // Throws the tag refusals and the foreign-ARN error.
    models::authorization::ResourceAuthorization authorization(const AwsRequest& request,
                                                               const nlohmann::json& input,
                                                               const std::string& resource);

    // The catalog as it stands (a cheap copy).
    VectorCatalog catalog();

    const std::string& account() const { return account_; }

    // The ranked list of the query of `scope` (its digest holds the revision, so a list never
    // outlives the catalog it was ranked from); null when not kept.
    using Ranked = std::shared_ptr<const std::vector<nlohmann::json>>;
    Ranked ranked(const std::string& scope) const;
    // Keeps the ranked list of `scope`, forgetting the oldest beyond a few.
    void keep_ranked(std::string scope, Ranked items) const;

  private:
    std::string account_;
    mutable std::mutex ranked_mutex_;
    mutable std::deque<std::pair<std::string, Ranked>> ranked_;
    std::shared_ptr<const clock::Clock> clock_;
    engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::s3vectors
