// Book: what IAM tells the logged-state engine about its state — the stored document around it,
// the change-log record of one transaction and its replay. Change: one transaction's writes to
// the live IAM state, which a function makes on the state directly; what the state held before
// is kept whole (a copy costs about the same however much the state holds), so taking a change
// back puts that copy back. Both live under the engine's lock; not shared between threads
// otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::catalog {

// The stored document around a state: {"account", "schema": 1, "state"}.
nlohmann::json stored_document(const std::string& account, const IamState& state);

// Runs `step`, turning every failure that is not an AwsError into InternalFailure "IAM catalog
// lock failed".
void guarded(const std::function<void()>& step);

// `state` with its policy index, sharing what it can with `previous`'s (which may be null).
std::shared_ptr<const IamState> with_index(IamState state, const IamState* previous);

// What one change replaced: the whole state before it. A failed flush takes back every change
// not yet durable, newest first, so putting back each one's earlier state leaves the state the
// oldest of them was made on.
struct Replaced {
    IamState before;
};

class Change : public engine::PlainChange {
  public:
    explicit Change(IamState& state) : state_(state), replaced_{state} {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    // The live state, open for change, and the state it was before this change.
    IamState& state() { return state_; }
    const IamState& state() const { return state_; }
    const IamState& before() const { return replaced_.before; }

    // Whether the state holds the same entries as before (a value written again is no change).
    bool empty() const { return state_ == replaced_.before; }
    void rollback() { state_ = replaced_.before; }
    // The change-log record of what changed. Throws AwsError, InternalFailure "IAM catalog lock
    // failed" when the record cannot be written.
    std::string record_text() const;
    const Replaced& replaced() const { return replaced_; }
    Replaced take() { return std::move(replaced_); }

  private:
    IamState& state_;
    Replaced replaced_;
};

class Book : public engine::PlainBook {
  public:
    using State = IamState;
    using Change = catalog::Change;
    using Replaced = catalog::Replaced;
    // A change announces nothing (PlainBook's hooks): events are reported by the catalog once a
    // change is durable, not when it is staged.

    explicit Book(std::string account) : account_(std::move(account)) {}

    // The state changed or was put back: the book keeps no index of its own, and IAM's catalog
    // has no size limit of its own beyond what its store refuses.
    void refresh(const State&, const Replaced&, engine::DocumentSizes*) {}
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes*) {
        state = replaced.before;
    }
    // The loaded state gets its lookups (`newest`).
    void reset(const State& state, engine::DocumentSizes*) { newest = with_index(state, nullptr); }
    AwsError over_limit() const;

    // The stored document (`stored_document`).
    nlohmann::json document(const State& state) const;
    // Throw InternalFailure "IAM catalog schema or account does not match" for a document of
    // another schema or account, "IAM catalog is corrupt" for one (or a record) that does not
    // read; the cause stays out of the message and the log, since it is the stored text.
    State load(const nlohmann::json& document) const;
    static void replay_text(State& state, std::string_view record);
    static AwsError invalid(const std::string& what);

    // The newest state the catalog built lookups for: what the next one's lookups start from,
    // and after the load the state to install.
    std::shared_ptr<const IamState> newest;

  private:
    std::string account_;
};

}  // namespace quoravin::services::iam::catalog
