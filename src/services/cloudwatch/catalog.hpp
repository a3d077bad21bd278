// The monitoring catalog: everything of CloudWatch but metric data (alarms, dashboards, alarm
// history and the alarm-action outbox), kept on the logged-state engine as the catalog
// "monitoring". Its records are shared immutable JSON objects under their keys; the document is
// {"schema": 1, "account", "alarms", "dashboards", "history", "pending"}. Owned by the CloudWatch
// service; safe to share between threads (the engine's lock guards the state).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/undoing_book.hpp"
#include "services/engine/logged_state.hpp"

namespace quoravin::services::cloudwatch {

using CatalogRecord = std::shared_ptr<const nlohmann::json>;

struct CatalogState {
    std::map<std::string, CatalogRecord> alarms;      // "region|name"
    std::map<std::string, CatalogRecord> dashboards;  // by name, account-wide
    std::map<std::uint64_t, CatalogRecord> history;   // by sequence, oldest first
    std::map<std::string, CatalogRecord> pending;     // the outbox, by record key

    // The key the next history item takes.
    std::uint64_t next_history() const { return history.empty() ? 1 : history.rbegin()->first + 1; }
};

// The moment a change is applied, read once from the clock: whole Unix seconds (rounded down),
// as alarms, dashboards and the outbox keep time, and Unix milliseconds, as the alarm history
// keeps it.
struct CommitTime {
    std::int64_t seconds = 0;
    std::int64_t millis = 0;
};

// The four record maps of the catalog.
enum class Shelf { alarms, dashboards, history, pending };

class CatalogBook : public engine::UndoingBook<CatalogBook> {
  public:
    using State = CatalogState;

    // One record a change wrote over: where, and what it held (none: nothing).
    struct Entry {
        Shelf shelf;
        std::string key;  // a history sequence in decimal
        std::optional<CatalogRecord> old;
    };
    using Replaced = std::vector<Entry>;

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        // Sets (or, with null, removes) the record of `key` on `shelf`.
        void put(Shelf shelf, const std::string& key, CatalogRecord record);

        void rollback();
        // {"alarms": {key: record or null}, ...}: the new values whole.
        std::string record_text() const;
    };

    explicit CatalogBook(std::string account) : account_(std::move(account)) {}

    static void undo(State& state, const Replaced& replaced);
    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const;

    nlohmann::json document(const State& state) const;
    // Refuses "Invalid monitoring catalog" (a member missing or of the wrong type) and
    // "Monitoring catalog schema/account mismatch".
    State load(const nlohmann::json& document) const;
    void replay(State& state, const nlohmann::json& record) const;
    AwsError invalid(const std::string& what) const;

  private:
    std::string account_;
};

class Catalog {
  public:
    Catalog(std::string account, clock::ClockHandle clock);
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // Loads the stored catalog on a thread of its own; calls wait at the gate until it is loaded.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause);

    // One change, durable as `settle` says before it returns (nothing staged when it wrote
    // nothing), applied at `now`. A work that throws has its change taken back.
    void commit(const std::function<void(CatalogBook::Change&, CommitTime now)>& work,
                engine::Settle settle = engine::Settle::record);
    // A reply built from the state, once what it saw is durable; it may not write.
    template <class Viewing>
    auto view(Viewing&& viewing) {
        std::optional<decltype(viewing(std::declval<const CatalogState&>()))> out;
        commit(
            [&](CatalogBook::Change& change, CommitTime) { out.emplace(viewing(change.state())); },
            engine::Settle::record_or_reads);
        return std::move(*out);
    }
    // `reading(state)` under the lock, without waiting for durability: for lookups that a later
    // commit checks again.
    template <class Reading>
    auto read(Reading&& reading) {
        return state_.read(
            [&](const CatalogState& state, const CatalogBook&) { return reading(state); });
    }
    // The catalog as its document, read under the lock.
    nlohmann::json document();

  private:
    engine::LoggedState<CatalogBook> state_;
};

}  // namespace quoravin::services::cloudwatch
