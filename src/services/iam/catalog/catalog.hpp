// IamCatalog: the only holder of the account's IAM state, kept on the shared logged-state engine
// (services/engine/logged_state.hpp): transactions change the engine's live state, one sealed
// record of the "iam" change log per change, and the whole document is written only as the log's
// checkpoint. Reads take an immutable snapshot of the newest durable state without any lock, so
// no read waits for a transaction or a flush: once a change's record is durable its state (with
// its policy index) is installed in one atomic swap and the changed entities are reported as one
// "IAM Configuration Changed" event. Owned by the IAM directory object; safe to use from any
// thread. A transaction's function must never start another transaction of the same catalog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/catalog/snapshot_store.hpp"
#include "services/engine/load_gate.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::clients::catalog {
class ChangeLog;
}

namespace quoravin::services::iam::catalog {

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
    // Ends the log's checkpoints without a last one (see `stop`).
    ~IamCatalog();

    // Loads the stored document (if any) in place of the current state, replays the change log
    // onto it and starts the log's checkpoints, which write the document through `store`. From
    // then on every transaction is durable in the log before it installs. Throws AwsError: the
    // store's or the log's refusal (among them "Catalog log is corrupt: <file> at offset <n>"),
    // or InternalFailure "IAM catalog schema or account does not match" / "IAM catalog is
    // corrupt"; the catalog is then unchanged and has no store.
    void with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                    std::shared_ptr<clients::catalog::ChangeLog> log);

    // As `with_store`, on a thread of its own after `pause`, so that the server answers before a
    // load that grows with the stored users and roles. Until the load ends every read and
    // transaction waits for it (`engine::LoadGate::pass`); after a failed load they throw its
    // error. `loaded` runs on the loading thread once the stored state is installed and before
    // any other thread may read it (its own reads and transactions pass at once); what it throws
    // fails the load. `finished` hears the end on the loading thread: null, or the load's
    // exception. Once, before the catalog is shared.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void()> loaded,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    // Waits for a load under way to end, cutting its pause short (its callers then get
    // "ServiceUnavailable"): before what `loaded` uses goes away.
    void end_loading();

    // Graceful stop: ends a load under way (`end_loading`) and the checkpoints, and writes the
    // document when anything was logged since the last one. Throws the store's or the log's
    // error.
    void stop();

    // The installed state: never changed again, and the same for the holder however many
    // transactions commit meanwhile.
    // Each thread keeps the state it last took and takes it again only after an install: an
    // atomic shared_ptr's load spins on a lock bit, which every signed request would contend.
    // Waits for a load under way (`start_loading`).
    std::shared_ptr<const IamState> snapshot() const;

    // Runs `read` on the installed state and returns its result, always as a value: nothing that
    // points into the state outlives the call. Never waits for a transaction or a flush.
    template <class F>
    auto read(F&& read) const -> std::decay_t<std::invoke_result_t<F&, const IamState&>> {
        const auto state = snapshot();
        return read(*state);
    }

    // Runs `change` on the newest state; when it returns, logs what it changed as one record,
    // waits for the record's flush, installs the state and reports the change, then gives the
    // function's result (as a value). Transactions run their functions one at a time, each on
    // the result of the one before, and share flushes. An AwsError thrown by the function or the
    // log leaves the installed state untouched and reports nothing; any other exception does the
    // same and becomes InternalFailure "IAM catalog lock failed". A function whose outcome rests
    // on a change that a failed flush then takes back runs again on the state without it.
    template <class F>
    auto transact(F&& change) -> std::decay_t<std::invoke_result_t<F&, IamState&>> {
        using Result = std::decay_t<std::invoke_result_t<F&, IamState&>>;
        if constexpr (std::is_void_v<Result>) {
            run([&](IamState& working) { change(working); });
        } else {
            std::optional<Result> result;
            run([&](IamState& working) { result.emplace(change(working)); });
            return std::move(*result);
        }
    }

    const std::string& account() const { return account_; }

  private:
    struct Engine;

    // Commits `step` on the engine, installs and reports what it changed.
    void run(const std::function<void(IamState&)>& step);
    void install(std::shared_ptr<const IamState> state);
    // Installs the state of the durable record `sequence` unless a newer one is installed.
    void install_through(std::uint64_t sequence, std::shared_ptr<const IamState> state);

    const std::string account_;
    std::atomic<std::shared_ptr<const IamState>> state_;
    // Counts installs; with `instance_` it tells a thread whether the state it kept is current.
    std::atomic<std::uint64_t> installs_{0};
    const std::uint64_t instance_;
    // Orders the installs of durable states, which their transactions make off the engine's lock.
    std::mutex install_mutex_;
    std::uint64_t installed_sequence_ = 0;
    bool stored_ = false;  // set once, before the catalog is shared or its load ends
    std::unique_ptr<Engine> engine_;
    // The background load of `start_loading` and the gate its callers wait at.
    engine::LoadGate loading_{"IAM"};
    std::thread loader_;
};

}  // namespace quoravin::services::iam::catalog
