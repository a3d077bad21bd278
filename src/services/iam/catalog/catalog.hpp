// IamCatalog: the only holder of the account's IAM state. The installed state is an immutable
// snapshot that reads take without any lock, so no read waits for a save. Transactions run one at
// a time under the write lock: a function changes a private copy, the whole document is saved,
// the copy (with its policy index) is installed in one atomic swap, the lock is released and the
// changed entities are reported as one "IAM Configuration Changed" event. Owned by the IAM
// directory object; safe to use from any thread. A transaction's function must never start
// another transaction of the same catalog (the write lock is not re-entrant).
#pragma once

#include <atomic>
#include <cstdint>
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

    // The installed state: never changed again, and the same for the holder however many
    // transactions commit meanwhile.
    // Each thread keeps the state it last took and takes it again only after an install: an
    // atomic shared_ptr's load spins on a lock bit, which every signed request would contend.
    std::shared_ptr<const IamState> snapshot() const;

    // Runs `read` on the installed state and returns its result, always as a value: nothing that
    // points into the state outlives the call.
    template <class F>
    auto read(F&& read) const -> std::decay_t<std::invoke_result_t<F&, const IamState&>> {
        const auto state = snapshot();
        return read(*state);
    }

    // Runs `change` on a copy of the state; when it returns, saves the copy, installs it and
    // reports the change, then gives the function's result (as a value). An AwsError thrown by the
    // function or the save leaves the stored and the live state untouched and reports nothing; any
    // other exception does the same and becomes InternalFailure "IAM catalog lock failed".
    template <class F>
    auto transact(F&& change) -> std::decay_t<std::invoke_result_t<F&, IamState&>> {
        using Result = std::decay_t<std::invoke_result_t<F&, IamState&>>;
        std::unique_lock lock(write_mutex_);
        IamState working = *state_.load();
        working.index.reset();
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
    // Gives `state` its policy index, sharing what it can with the installed state's.
    void with_index(IamState& state) const;
    void install(IamState state);

    const std::string account_;
    // Serialises transactions and the loading; held across the save, never by reads.
    std::mutex write_mutex_;
    std::atomic<std::shared_ptr<const IamState>> state_;
    // Counts installs; with `instance_` it tells a thread whether the state it kept is current.
    std::atomic<std::uint64_t> installs_{0};
    const std::uint64_t instance_;
    // Guarded by write_mutex_.
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    // True when the store holds exactly the document of the installed state.
    bool stored_current_ = false;
};

}  // namespace quoravin::services::iam::catalog
