// IamCatalog: the only holder of the account's IAM state. The installed state is an immutable
// snapshot that reads take without any lock, so no read waits for a save. Transactions run their
// functions one at a time under the write lock, each on a private copy of the newest state; what
// a copy changed is staged as one sealed record of the "iam" change log, and once the log's
// group flush made it durable the copy (with its policy index) is installed in one atomic swap
// and the changed entities are reported as one "IAM Configuration Changed" event. The whole
// document is written only as the log's checkpoint. Owned by the IAM directory object; safe to
// use from any thread. A transaction's function must never start another transaction of the
// same catalog (the write lock is not re-entrant).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "clients/catalog/snapshot_store.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::clients::catalog {
class ChangeLog;
}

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

    // Graceful stop: ends the checkpoints and writes the document when anything was logged since
    // the last one. Throws the store's or the log's error.
    void stop();

    // The installed state: never changed again, and the same for the holder however many
    // transactions commit meanwhile.
    // Each thread keeps the state it last took and takes it again only after an install: an
    // atomic shared_ptr's load spins on a lock bit, which every signed request would contend.
    std::shared_ptr<const IamState> snapshot() const;

    // Runs `read` on the installed state and returns its result, always as a value: nothing that
    // points into the state outlives the call. Never waits for a transaction or a flush.
    template <class F>
    auto read(F&& read) const -> std::decay_t<std::invoke_result_t<F&, const IamState&>> {
        const auto state = snapshot();
        return read(*state);
    }

    // Runs `change` on a copy of the newest state; when it returns, logs what it changed as one
    // record, waits for the record's flush, installs the copy and reports the change, then gives
    // the function's result (as a value). Transactions run their functions one at a time, each on
    // the result of the one before, and share flushes. An AwsError thrown by the function or the
    // log leaves the installed state untouched and reports nothing; any other exception does the
    // same and becomes InternalFailure "IAM catalog lock failed". A function whose outcome rests
    // on a change that a failed flush then takes back runs again on the state without it.
    template <class F>
    auto transact(F&& change) -> std::decay_t<std::invoke_result_t<F&, IamState&>> {
        using Result = std::decay_t<std::invoke_result_t<F&, IamState&>>;
        for (;;) {
            if constexpr (std::is_void_v<Result>) {
                if (run([&](IamState& working) { change(working); })) return;
            } else {
                std::optional<Result> result;
                if (run([&](IamState& working) { result.emplace(change(working)); })) {
                    return std::move(*result);
                }
            }
        }
    }

    const std::string& account() const { return account_; }

  private:
    // A state staged in the log and not yet installed.
    struct Flight {
        std::uint64_t sequence;
        std::shared_ptr<const IamState> state;
    };

    // Runs `step` on a copy of the newest state and commits it. False when what the step saw
    // was taken back by a failed flush: the transaction runs again.
    bool run(const std::function<void(IamState&)>& step);
    // Runs `step`, turning every failure that is not an AwsError into the lock failure.
    static void guarded(const std::function<void()>& step);
    // Under write_mutex_: drops the flights a failed flush took back.
    void drop_failed();
    // Whether the record `sequence` is durable, waiting for its flush.
    bool durable(std::uint64_t sequence) const;
    // Installs the flight `sequence` unless a newer one is installed already.
    void install_through(std::uint64_t sequence);
    // Gives `state` its policy index, sharing what it can with `previous`'s.
    static void with_index(IamState& state, const IamState* previous);
    void install(std::shared_ptr<const IamState> state);
    // The log's checkpoint hook: the newest state, to be written as the document.
    std::function<std::uint64_t()> checkpoint_writer();

    const std::string account_;
    // Serialises the transactions' functions, staging and installing; never held by reads nor
    // across a flush.
    std::mutex write_mutex_;
    std::atomic<std::shared_ptr<const IamState>> state_;
    // Counts installs; with `instance_` it tells a thread whether the state it kept is current.
    std::atomic<std::uint64_t> installs_{0};
    const std::uint64_t instance_;
    // Guarded by write_mutex_.
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    std::shared_ptr<clients::catalog::ChangeLog> log_;
    std::deque<Flight> flights_;  // ascending sequences, all newer than the installed state
    std::uint64_t installed_sequence_ = 0;
};

}  // namespace quoravin::services::iam::catalog
