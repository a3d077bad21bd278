// VectorStore: the S3 Vectors service object. It keeps the whole catalog of vector buckets,
// indexes and vectors on the logged-state engine over the sealed "s3vectors" catalog and runs
// every operation on its decoded input (requests.hpp) through `execute`: the call's members are
// checked before the lock;
// a read takes the catalog under the lock and works on it after releasing it; a change runs on
// the live catalog under the lock, raises the revision, is held to the 64 MiB document and is
// made durable before it answers. Built once at assembly and shared; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/authorization.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/s3vectors/book.hpp"
#include "services/s3vectors/handlers.hpp"
#include "services/s3vectors/requests.hpp"

namespace quoravin::services::s3vectors {

class VectorStore : public engine::LoggedLifecycle<Book> {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/s3vectors").
    VectorStore(std::string account, std::shared_ptr<const clock::Clock> clock,
                std::string name_space);

    // The stored state starts and stops as LoggedLifecycle says: a store that does not seal is
    // refused with "InternalFailure" "S3 Vectors requires an encrypted snapshot store".

    // Runs operation `name` on `input` in `region`, its records owned by `owner`. Throws
    // AwsError: the refusal of the whole input first (routes/s3vectors/requests.hpp: an
    // operation outside the 21, a member it does not take), then the operation's, its members'
    // where it reads them, "InternalFailure" "Vector revision exhausted" (500), the quota error
    // for a document past 64 MiB, and the log's.
    nlohmann::json execute(const std::string& region, std::string_view name,
                           const Member<Request>& input, std::string_view owner = {});

    // The resource side of the decision on `resource` in `region` for a call over TLS or not
    // (`secure`) that gives `request_tags`: the bucket's policy, and the account, transport,
    // request-tag and resource-tag keys. Throws the foreign-ARN error.
    models::authorization::ResourceAuthorization authorization(
        const std::string& region, bool secure,
        const std::map<std::string, std::string>& request_tags, const std::string& resource);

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
