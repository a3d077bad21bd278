// IamCatalog: the only holder of the account's IAM state. Reads run a function on the live
// state under one lock; transactions run a function on a private copy, save the whole document,
// install the copy and then report the changed entities as one "IAM Configuration Changed"
// event. Owned by the IAM directory object; safe to use from any thread. The lock is not
// re-entrant: a function run under it must never call back into the same catalog.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/catalog/snapshot_store.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::catalog {

// The stored document around a state: {"account", "schema": 1, "state"}.
nlohmann::json stored_document(const std::string& account, const IamState& state);

// The entities a transaction changed, in section order (roles, policies, users, groups,
// instance profiles, providers): added or changed entries by their "arn" text (else their key),
// then removed entries by their key.
std::vector<std::string> changed_entities(const IamState& before, const IamState& after);

class IamCatalog {
  public:
    // A catalog holding `initial` in memory only; transactions save nothing until a store is
    // attached.
    IamCatalog(std::string account, IamState initial);
    IamCatalog(const IamCatalog&) = delete;
    IamCatalog& operator=(const IamCatalog&) = delete;

    // Loads the stored document (if any) in place of the current state and attaches the store
    // for every later save. Throws AwsError: the store's own refusal, or InternalFailure "IAM
    // catalog schema or account does not match" / "IAM catalog is corrupt"; the catalog is then
    // unchanged and has no store.
    void with_store(std::shared_ptr<clients::catalog::SnapshotStore> store);

    // Runs `read` on the live state under the lock and returns its result, always as a value:
    // nothing that points into the state outlives the lock.
    template <class F>
    auto read(F&& read) const -> std::decay_t<std::invoke_result_t<F&, const IamState&>> {
        std::lock_guard lock(mutex_);
        return read(std::as_const(state_));
    }

    // Runs `change` on a copy of the state; when it returns, saves the copy, installs it and
    // reports the change, then gives the function's result (as a value). An AwsError thrown by the
    // function or the save leaves the stored and the live state untouched and reports nothing; any
    // other exception does the same and becomes InternalFailure "IAM catalog lock failed".
    template <class F>
    auto transact(F&& change) -> std::decay_t<std::invoke_result_t<F&, IamState&>> {
        using Result = std::decay_t<std::invoke_result_t<F&, IamState&>>;
        std::unique_lock lock(mutex_);
        IamState working = state_;
        if constexpr (std::is_void_v<Result>) {
            guarded([&] { change(working); });
            commit(lock, std::move(working));
        } else {
            std::optional<Result> result;
            guarded([&] { result.emplace(change(working)); });
            commit(lock, std::move(working));
            return std::move(*result);
        }
    }

    const std::string& account() const { return account_; }

  private:
    // Runs `step`, turning every failure that is not an AwsError into the lock failure.
    static void guarded(const std::function<void()>& step);
    // Saves (when something changed, or the store does not hold this state yet), installs,
    // releases the lock and reports.
    void commit(std::unique_lock<std::mutex>& lock, IamState working);

    const std::string account_;
    mutable std::mutex mutex_;
    IamState state_;
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    // True when the store holds exactly the document of `state_`.
    bool stored_current_ = false;
};

}  // namespace quoravin::services::iam::catalog
