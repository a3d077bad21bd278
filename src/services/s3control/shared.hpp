// Shared: what the components of S3 Control sit over (engine::Component<Shared>): the account,
// the clock, the identifier source, the buckets' regions, the compiled access point policies,
// the regional configuration and the whole S3 Control state (the seven record maps of
// models/s3control/state.hpp, durable on the logged-state engine "s3control" and published as an
// immutable snapshot). It names no component: a component reaches another only through the faces
// it is handed (faces.hpp), and the operations reach them through ControlComponents
// (components.hpp), which adds them. The service object (S3Control)
// owns it; its collaborators are set at start-up, before the service is shared; safe from any
// thread after.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/config/local_regional_config.hpp"
#include "models/error.hpp"
#include "models/s3control/state.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/policy/compiled_cache.hpp"
#include "services/s3control/book.hpp"

namespace quoravin::services::s3control {

// The text of `member` of a record or document (and, for the request layer's decoding, of the
// decoded members); "InvalidRequest" (400) "Missing <member>" unless it is a text of at least
// one byte.
std::string text(const nlohmann::json& value, std::string_view member);

class Shared {
  public:
    using Transaction = Book::Change;
    // The region of a bucket, or the bucket's own error ("NoSuchBucket").
    using BucketRegion = std::function<std::string(const std::string& bucket)>;
    using LocalRegionalConfig = models::config::LocalRegionalConfig;

    // `account`: the twelve digits that own every resource; `name_space`: the catalog's sealing
    // name space ("<account>/s3control").
    Shared(std::string account, std::shared_ptr<const clock::Clock> clock, std::string name_space);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Start-up wiring by the owner (each replaces what was set before).
    void set_buckets(BucketRegion buckets) { buckets_ = std::move(buckets); }
    void set_ids(ids::IdSourceHandle ids) { ids_ = std::move(ids); }
    void set_regional_config(std::shared_ptr<const LocalRegionalConfig> config) {
        regional_ = std::move(config);
    }

    const std::string& account() const { return account_; }
    const ids::IdSource& ids() const { return *ids_; }
    const clock::Clock& clock() const { return *clock_; }
    // The region of `bucket`. Throws its AwsError ("NoSuchBucket" without a bucket source).
    std::string bucket_region(const std::string& bucket) const;
    // Access point policies, compiled once per text.
    const services::policy::bucket::Cache& policies() const { return policies_; }
    // The installed regional configuration; null without one.
    const std::shared_ptr<const LocalRegionalConfig>& regional_config() const { return regional_; }
    // Serialises the check-then-write sequences of the regional operations (MRAP requests,
    // Outposts buckets and endpoints); taken before the state's lock, never while holding it.
    std::mutex& regional_lock() { return regional_lock_; }

    // The engine that keeps the state durable (its start, load and stop are the owner's).
    engine::LoggedState<Book>& engine() { return state_; }
    // Runs `work` on the live state in one change (rolled back when it throws; nothing staged
    // when it wrote nothing) and answers its result once the change is durable. Throws the
    // work's AwsError, "InsufficientStorage" (507) "S3 Control storage is full" for a change
    // that would pass the catalog's limit, or the log's error.
    // The work sees the book of the live state (its indexes, as the last change left them).
    nlohmann::json transact(const std::function<nlohmann::json(Transaction&, const Book&)>& work);
    // The state the last change (or the load) published, without the engine's lock; waits for a
    // load under way and throws its failure.
    Snapshot snapshot() const;
    // The account's public access switch `name`: false without a configuration or a boolean
    // member of that name. Never throws; while the state loads it waits, and a failed load
    // reads every switch set.
    bool account_public_flag(std::string_view name) const;

  private:
    Shared(std::string account, std::shared_ptr<const clock::Clock> clock, std::string name_space,
           Book book);
    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    ids::IdSourceHandle ids_ = std::make_shared<ids::RandomIds>();
    BucketRegion buckets_;
    services::policy::bucket::Cache policies_;
    std::shared_ptr<Book::Shelf> shelf_;
    std::shared_ptr<const LocalRegionalConfig> regional_;
    std::mutex regional_lock_;
    // Mutable: a read of the snapshot waits at the engine's load gate.
    mutable engine::LoggedState<Book> state_;
};

}  // namespace quoravin::services::s3control
