// LoggedState: a service's durable state — the live value behind one lock, every change made
// durable as one sealed record of the service's change log before its caller hears of it, and the
// document written now and then as a checkpoint. Owned by the one service whose state it holds;
// safe to share between threads. Its lock is a leaf apart from the change log's own.
//
// The service's side of the contract, a `Book` (the type parameter, built by the service and
// owned here):
//  - `Book::State`, the live value. A copy of it is what a checkpoint writes, off the lock.
//  - `Book::Change`, built on `State&`: every write through it keeps what it replaced. It answers
//    `empty()`, `rollback()` (puts back what it wrote), `take()` (hands over what it replaced, a
//    `Book::Replaced`), `replaced()`, `record_text()` (the log record: new values whole, so
//    replaying from any point gives the same state), `configuration()` (a change that hastens a
//    checkpoint), `set_logged(sequence)` and `basis()` (the newest record whose values the change
//    replaced, for `Settle::sources`). A change may also answer `read_basis()`, an optional
//    record: when its work wrote nothing, the newest record whose values the work read, so that
//    its reply waits for that record only rather than for every record staged before it.
//  - Under the lock, from the engine: `refresh(state, replaced, sizes)` after a change is written
//    (the book's own indexes and, unless `sizes` is null, the bytes of what changed);
//    `restore(state, replaced, sizes)` puts back what a change replaced and refreshes the same;
//    `reset(state, sizes)` once the state is loaded (it may refuse the state by throwing);
//    `notice(change)`, what the change's announcement names; `over_limit()`, the AwsError of a
//    change that would make the document larger than a catalog may be.
//  - A book whose changes announce nothing derives `notice`, `announce` and `released` from
//    `PlainBook`.
//  - Off every lock: `announce(notice)` after a change was staged; `released()` whenever the
//    engine has let go of replaced values under the lock; `document(state)` (the checkpoint's
//    JSON; a book may offer `document_text(state, sink)` instead, which hands the document's
//    compact text to the sink piece by piece, written straight from the state), and
//    `load(document)` (or `load(document, repeated)`, for a book told of the members the stored
//    document repeats) and `replay(state, record)` (a record's JSON) at start, which throw the
//    AwsError of a document or record they cannot read, `invalid(what)` (that error, for a record
//    that is not JSON). A book that reads a record's text itself offers `replay_text(state, text)`
//    instead of `replay`. A book whose document is large may write it in pieces of the store
//    instead: it offers `checkpoint(state, store)` (writes the pieces that changed since its last
//    checkpoint and the document naming them, answers the bytes it wrote) and `load(document,
//    store)` (reads the pieces the document names).
//
// Until `start`, the state is the one the engine was built with (empty unless given), held in
// memory only; `start` replays the log onto it when there is no document yet, and refuses a log
// that begins after a checkpoint the store no longer holds ("Catalog checkpoint missing: ...").
//
// A state too large to load before the server answers loads through `start_loading` instead of
// `start`: on a thread of its own, with `commit` and `read` waiting at a gate until it is loaded.
//
// A change: `commit(work, settle)` runs `work(book, change, now)` on the live state, the works of
// many threads taken under one hold of the lock (flat combining). A work that throws has its
// change rolled back and its caller gets the exception; a work that wrote nothing stages nothing.
// The caller returns once its record is durable (as `Settle` says); when the record failed, the
// change is taken back and the caller gets "Cannot sync catalog transaction". A reply that shows
// the state goes through `commit` (a work that writes nothing waits, under `record_or_reads`, for
// what it saw); `read` runs under the lock on the state as every failed change left it, without
// waiting, for lookups that a later commit checks again.
//
// A commit may bring its own `Terms` (`commit(work, settle, terms)`), for a service whose commits
// differ: the refusal of a change that would pass the storage limit (or none), and a hook that
// runs under the lock once the change is staged, for what must hold before the next commit runs
// (a reservation that its caller keeps until the change is durable). `Terms` may also make a work
// that throws answer only once what it saw is durable, and run again when that was taken back.
#pragma once

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/envelope.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/background_flush.hpp"
#include "services/engine/load_gate.hpp"
#include "services/locks/combiner.hpp"

namespace quoravin::services::engine {

// What a commit's reply waits for.
enum class Settle {
    // Its record; a commit that changed nothing replies at once.
    record,
    // Its record; a commit that changed nothing waits until what it saw is durable.
    record_or_reads,
    // As `record_or_reads`, except that a change waits only for the records that wrote the
    // values it replaced or removed (`Change::basis`), not for its own: an operation whose loss
    // (a crash or a failed flush) only makes it be done again, such as a message delivery. What
    // follows it is logged after it, so its durability implies this one's.
    sources,
};

// What the change of a book answers when none of its changes hastens a checkpoint and none
// waits on the records of others (`Settle::sources` unused): a `Book::Change` may derive from it.
struct PlainChange {
    bool configuration() const { return false; }
    void set_logged(std::uint64_t) {}
    std::uint64_t basis() const { return 0; }
};

// A `PlainChange` that writes `State` and keeps what it wrote over in one `Replaced` value (which
// has `empty()`): the derived change adds its writes, `rollback` and `record_text`.
template <class State, class Replaced>
class ReplacingChange : public PlainChange {
  public:
    explicit ReplacingChange(State& state) : state_(state) {}

    const State& state() const { return state_; }

    bool empty() const { return replaced_.empty(); }
    Replaced take() { return std::exchange(replaced_, {}); }
    const Replaced& replaced() const { return replaced_; }

  protected:
    State& state_;
    Replaced replaced_;
};

// The hooks of a book whose changes announce nothing and that frees nothing once the engine has
// let go of replaced values: a `Book` may derive from it.
struct PlainBook {
    using Notice = bool;
    template <class Change>
    Notice notice(const Change&) const {
        return true;
    }
    void announce(Notice) const {}
    void released() const {}
};

// The bytes each member of the document takes, and their sum with the document's own frame.
// Lives under the engine's lock.
class DocumentSizes {
  public:
    explicit DocumentSizes(std::size_t frame = 0) : total_(frame) {}
    // The bytes of the member `id`; 0 removes it.
    void set(const std::string& id, std::size_t bytes) {
        auto& size = of_[id];
        total_ -= size;
        size = bytes;
        total_ += size;
        if (size == 0) of_.erase(id);
    }
    std::size_t total() const { return total_; }
    // The bytes of the member `id`; 0 when it has none.
    std::size_t of(const std::string& id) const {
        const auto found = of_.find(id);
        return found == of_.end() ? 0 : found->second;
    }

  private:
    std::map<std::string, std::size_t> of_;
    std::size_t total_;
};

template <class Book>
class LoggedState {
  public:
    using State = typename Book::State;
    using Change = typename Book::Change;
    using Replaced = typename Book::Replaced;
    using Notice = typename Book::Notice;
    using Work = std::function<void(Book&, Change&, std::int64_t now)>;

    struct Options {
        // How the log lines of a failed checkpoint begin ("<name> checkpoint failed: ...").
        std::string display_name;
        // The catalog's sealing name space ("<account>/<catalog>"), which the storage limit
        // counts with the document.
        std::string name_space;
        // The bytes of the document's frame: braces and member names around the members.
        std::size_t document_frame = 0;
        // Whether destruction writes a last checkpoint (else only `stop` does, and what was
        // logged since the last one stays in the log).
        bool last_checkpoint = true;
        // Records whose commits do not wait for them (`Settle::sources`) are made durable soon
        // on a thread of the engine's own (BackgroundFlush), for a service whose such commits
        // may come without any that waits: otherwise they wait for the next commit that does.
        bool flush_behind = false;
    };

    LoggedState(std::shared_ptr<const clock::Clock> clock, Book book, Options options,
                State initial = State{})
        : clock_(std::move(clock)),
          book_(std::move(book)),
          options_(std::move(options)),
          state_(std::move(initial)) {}
    LoggedState(const LoggedState&) = delete;
    LoggedState& operator=(const LoggedState&) = delete;
    // Writes a last checkpoint when anything was logged since the previous one (unless
    // `Options::last_checkpoint` is off); a failure is logged.
    ~LoggedState();

    // Abandons a load still waiting out its pause and waits for a load under way to end, the
    // callback it runs once loaded included. An owner whose callback reaches members declared
    // after this state calls it first in its destructor, before those members go. Nothing when
    // no load was started or it was waited for already.
    void end_load() {
        if (loader_.joinable()) {
            loading_.abandon();
            loader_.join();
        }
    }

    // Graceful stop: ends the checkpoints and writes the document when anything was logged
    // since the last one. Throws the store's or the log's error. Nothing once not started.
    void stop() {
        if (flush_) flush_->stop();
        if (log_) log_->stop();
    }

    // Loads the document (none yet: keeps the state held so far), replays the log onto it and
    // starts the checkpoints; until then the state lives in memory only. Once, before the object is
    // shared. Throws the store's, log's and book's AwsError.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);

    // As `start`, on a thread of its own after `pause`, so that the start of the server does not
    // wait for a load that grows with what is stored. Until the load ends, `commit` and `read`
    // wait for it (`LoadGate::pass`); after a failed load they throw its error. `finished` hears
    // the end on the loading thread: null, or the load's exception. Once, before the object is
    // shared; the destructor waits for a load under way. `then`, when given, runs on the loading
    // thread once the state is loaded, before the gate opens (its own commits pass the gate);
    // what it throws is the load's failure.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {}, std::function<void()> then = {});
    // Whether the state is loaded and usable: always, unless a `start_loading` is under way or
    // failed.
    bool loaded() const { return loading_.loaded(); }
    // Returns once the state is loaded, as `commit` and `read` wait for it: at once unless a
    // `start_loading` is under way. For a reader of what the book publishes, which holds nothing
    // of the stored state before the load. Throws what they throw for a failed or slow load.
    void wait_loaded() const { loading_.pass(); }

    // Runs `work` in one change and makes it durable as `settle` says; answers the sequence of
    // the change's record (0 when it wrote nothing, or before `start`). Throws the work's
    // exception (rolled back), the book's `over_limit()`, or the log's AwsError.
    std::uint64_t commit(const Work& work, Settle settle);

    // What one commit asks beyond its work and what its reply waits for.
    struct Terms {
        // A change that would make the document larger than a catalog may be: refused with the
        // book's `over_limit()` when unset, with `refusal` when set; never when `unlimited`.
        std::optional<AwsError> refusal{};
        bool unlimited = false;
        // The bytes under that size the change must leave free: a service whose changes that
        // add are refused first keeps the room that its changes that shrink or keep what is
        // held may take.
        std::size_t kept_free = 0;
        // Runs under the lock once the change is staged (kept in memory, without a log): never
        // for a change that wrote nothing, was refused, or is computed again. It must not throw;
        // what it records is its caller's to take back when the commit then throws.
        std::function<void(Book&)> staged{};
        // A work that throws answers its exception only once what it saw is durable, as a
        // change that writes nothing does under `record_or_reads`, and runs again when a failed
        // flush took that back: for refusals that rest on the state (an entity that exists).
        bool settle_failures = false;
    };
    // As `commit(work, settle)`, on `terms`. Throws the refusal `terms` name instead of the
    // book's.
    std::uint64_t commit(const Work& work, Settle settle, const Terms& terms);

    // Returns once the record `sequence` (what a commit answered; 0 for none) is durable: for a
    // caller that staged many changes under `Settle::sources` and waits for them all at once.
    // Throws the log's AwsError when it failed; its changes are then taken back.
    void wait_durable(std::uint64_t sequence) {
        if (sequence == 0 || !log_) return;
        try {
            log_->wait(sequence);
        } catch (const AwsError&) {
            std::lock_guard lock(mutex_);
            restore_failed();
            throw;
        }
        note_durable(sequence);
    }

    // Runs `reading(state, book)` under the lock and answers what it answers.
    template <class Reading>
    auto read(Reading&& reading) {
        loading_.pass();
        std::lock_guard lock(mutex_);
        restore_failed();
        return reading(std::as_const(state_), std::as_const(book_));
    }

  private:
    // One staged change and what it replaced, kept until it is durable.
    struct Undo {
        std::uint64_t sequence;
        Replaced replaced;
    };
    // One commit's turn at the state: what its reply waits for, or its failure.
    struct Turn {
        const Work* work = nullptr;
        Settle settle = Settle::record;
        const Terms* terms = nullptr;  // none: the book's
        Notice notice{};
        std::uint64_t sequence = 0;  // what the reply waits for
        std::uint64_t logged = 0;    // the change's record
        bool wrote = false;
        std::exception_ptr failure;
    };
    // Under the lock: runs the turn's work in its own change and stages its record.
    void take_turn(Turn& turn);
    // Under the lock: puts back a change that will not be logged.
    void take_back(Change& change);
    // Under the lock: the record a change that wrote nothing waits for. A change that names the
    // newest record behind what its work read (`Change::read_basis`) waits for that one unless it
    // is durable already, or failed (then every record before it is settled and the state holds
    // none of its writes); any other waits for every record staged so far.
    std::uint64_t read_basis(const Change& change) const {
        if constexpr (requires { change.read_basis(); }) {
            if (const std::optional<std::uint64_t> basis = change.read_basis()) {
                return *basis <= durable_through_.load() || log_->failed(*basis) ? 0 : *basis;
            }
        }
        return log_->last_staged();
    }
    // Under the lock: throws the refusal of the turn's change when it makes the document pass
    // the storage limit.
    void check_limit(const Turn& turn);
    // Under the lock: the turn's `staged` hook, once its change is staged.
    void run_staged(const Turn& turn);
    // Under the lock: puts back every change whose record failed, newest first, and moves the
    // undo records of durable changes to `retired_`.
    void restore_failed();
    std::function<std::uint64_t()> snapshot();
    // Off the lock: the record `sequence` and every earlier one are durable.
    void note_durable(std::uint64_t sequence) {
        auto known = durable_through_.load();
        while (known < sequence && !durable_through_.compare_exchange_weak(known, sequence)) {
        }
    }
    // Both `commit`s: `terms` null for the book's.
    std::uint64_t commit_turns(const Work& work, Settle settle, const Terms* terms);

    std::shared_ptr<const clock::Clock> clock_;
    Book book_;
    const Options options_;
    std::shared_ptr<clients::catalog::SnapshotStore> store_;
    std::shared_ptr<clients::catalog::ChangeLog> log_;

    std::mutex mutex_;
    State state_;
    DocumentSizes sizes_;
    std::deque<Undo> undone_;  // in staging order
    // Undo records no longer needed, freed off the lock by whoever takes them.
    std::vector<Undo> retired_;
    // Commits hand their work to one thread, which runs a queue of them under one hold of the
    // lock instead of each taking it in turn.
    locks::Combiner<Turn> turns_{64};
    std::atomic<std::uint64_t> durable_through_{0};  // the newest record a commit saw durable
    std::uint64_t failures_seen_ = 0;                // the log's failure count when last looked at

    // The background load of `start_loading` and the gate its callers wait at.
    LoadGate loading_{options_.display_name};
    std::thread loader_;
    // With `Options::flush_behind`, once started.
    std::unique_ptr<BackgroundFlush> flush_;
};

template <class Book>
void LoggedState<Book>::start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                      std::shared_ptr<clients::catalog::ChangeLog> log,
                                      std::function<void(std::exception_ptr)> finished,
                                      std::chrono::milliseconds pause, std::function<void()> then) {
    loading_.close();
    loader_ =
        std::thread([this, store = std::move(store), log = std::move(log),
                     finished = std::move(finished), pause, then = std::move(then)]() mutable {
            loading_.load(
                pause,
                [&] {
                    start(std::move(store), std::move(log));
                    if (then) then();
                },
                finished);
        });
}

template <class Book>
void LoggedState<Book>::start(std::shared_ptr<clients::catalog::SnapshotStore> store,
                              std::shared_ptr<clients::catalog::ChangeLog> log) {
    std::uint64_t loaded_bytes = 0;
    State state;
    std::optional<nlohmann::json> document;
    // A book whose records refuse repeated members is told of those the document repeats.
    constexpr bool repeats_refused =
        requires(const nlohmann::json& read, const std::vector<std::string>& repeated) {
        book_.load(read, repeated);
    };
    std::vector<std::string> repeated;
    if constexpr (repeats_refused) {
        document = store->load_noting_repeats(repeated);
    } else {
        document = store->load();
    }
    if (document) {
        loaded_bytes = document->dump().size();
        if constexpr (requires { book_.load(*document, *store); }) {
            state = book_.load(*document, *store);
        } else if constexpr (repeats_refused) {
            state = book_.load(*document, repeated);
        } else {
            state = book_.load(*document);
        }
    } else {
        // Never checkpointed: the log follows the state held so far.
        std::lock_guard lock(mutex_);
        state = state_;
    }
    log->replay(document.has_value(), [&](std::string_view text) {
        if constexpr (requires { book_.replay_text(state, text); }) {
            book_.replay_text(state, text);
        } else {
            nlohmann::json record;
            try {
                record = models::json::parse(text);
            } catch (const std::exception& error) {
                throw book_.invalid(std::string("log record is not JSON: ") + error.what());
            }
            book_.replay(state, record);
        }
    });
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    sizes_ = DocumentSizes(options_.document_frame);
    book_.reset(state_, &sizes_);
    store_ = std::move(store);
    log_ = std::move(log);
    if (options_.flush_behind) {
        flush_ = std::make_unique<BackgroundFlush>(
            log_, [this](std::uint64_t sequence) { note_durable(sequence); });
    }
    log_->start([this] { return snapshot(); }, options_.display_name, loaded_bytes);
}

template <class Book>
LoggedState<Book>::~LoggedState() {
    end_load();
    if (flush_) flush_->stop();
    if (!log_) return;
    try {
        if (options_.last_checkpoint) log_->stop();
    } catch (const std::exception& error) {
        spdlog::error("{} checkpoint failed: {}", options_.display_name, error.what());
    }
    log_->halt();
}

template <class Book>
void LoggedState<Book>::restore_failed() {
    if (!log_) return;
    // Read first: a failure settled before a later record became durable, so the failure
    // count read after it shows every failure below that record.
    const auto durable = durable_through_.load();
    // Failures are rare; the open changes are as many as the writers waiting.
    const auto failures = log_->failures();
    if (failures != failures_seen_) {
        failures_seen_ = failures;
        for (auto undo = undone_.rbegin(); undo != undone_.rend(); ++undo) {
            if (!log_->failed(undo->sequence)) continue;
            book_.restore(state_, undo->replaced, &sizes_);
        }
        std::erase_if(undone_, [&](const Undo& undo) { return log_->failed(undo.sequence); });
    }
    while (!undone_.empty() && undone_.front().sequence <= durable) {
        retired_.push_back(std::move(undone_.front()));
        undone_.pop_front();
    }
}

template <class Book>
std::function<std::uint64_t()> LoggedState<Book>::snapshot() {
    std::lock_guard lock(mutex_);
    log_->cut();
    restore_failed();
    auto copy = std::make_shared<const State>(state_);
    // The document's size as the book counts it, so that the writer need not render it again.
    const std::uint64_t counted = sizes_.total();
    return [this, store = store_, copy, counted] {
        book_.released();
        if constexpr (requires { book_.checkpoint(*copy, *store); }) {
            // The book writes what changed since its last checkpoint as pieces of the store and
            // answers the bytes it wrote, which space the checkpoints.
            return book_.checkpoint(*copy, *store);
        } else if constexpr (requires(const clients::catalog::SnapshotStore::TextSink& sink) {
                                 book_.document_text(*copy, sink);
                             }) {
            // Written as text straight from the state: a large document is never held as a
            // value, a text and a seal at once.
            const auto bytes =
                store->save_text([&](const clients::catalog::SnapshotStore::TextSink& sink) {
                    book_.document_text(*copy, sink);
                });
            return counted > 0 ? counted : bytes;
        } else {
            const nlohmann::json document = book_.document(*copy);
            store->save(document);
            return counted > 0 ? counted : static_cast<std::uint64_t>(document.dump().size());
        }
    };
}

template <class Book>
void LoggedState<Book>::take_back(Change& change) {
    auto replaced = change.take();
    book_.restore(state_, replaced, log_ ? &sizes_ : nullptr);
}

template <class Book>
void LoggedState<Book>::take_turn(Turn& turn) {
    for (;;) {
        // Asked before the restore: when the newest record has failed, every earlier one is
        // settled and the restore takes back every failed change, so a read may reply at once.
        // Asked after it, a failure landing in between would show a change it took.
        const bool settled = !log_ || log_->failed(log_->last_staged());
        restore_failed();
        // The newest record whose change the state holds and that is not known durable: a
        // failure landing after the restore above takes back what this change is computed
        // from, and the log then refuses to stage it.
        const std::uint64_t base = undone_.empty() ? 0 : undone_.back().sequence;
        const auto now = clock::millis(clock_->now());
        Change change(state_);
        try {
            (*turn.work)(book_, change, now);
        } catch (...) {
            change.rollback();
            if (settled || turn.terms == nullptr || !turn.terms->settle_failures) throw;
            // Answered once what the work saw is durable (`commit_turns`).
            turn.failure = std::current_exception();
            turn.sequence = log_->last_staged();
            return;
        }
        if (change.empty()) {
            // A read replies only once what it saw is durable.
            turn.sequence = settled || turn.settle == Settle::record ? 0 : read_basis(change);
            return;
        }
        turn.notice = book_.notice(change);
        if (!log_) {
            book_.refresh(state_, change.replaced(), nullptr);
            run_staged(turn);
            return;
        }
        book_.refresh(state_, change.replaced(), &sizes_);
        std::uint64_t sequence = 0;
        try {
            check_limit(turn);
            sequence = log_->stage(change.record_text(),
                                   change.configuration()
                                       ? clients::catalog::ChangeLog::Change::configuration
                                       : clients::catalog::ChangeLog::Change::ordinary,
                                   base);
        } catch (...) {
            take_back(change);
            throw;
        }
        if (sequence == 0) {
            // Built on a change a failed flush took back: undo it and start again.
            take_back(change);
            turn.notice = Notice{};
            continue;
        }
        change.set_logged(sequence);
        turn.sequence = sequence;
        turn.logged = sequence;
        if (turn.settle == Settle::sources) {
            // Replaced values come from older records; the `base` check above refused this
            // stage if one of them had failed.
            const auto sources = change.basis();
            turn.sequence = sources > durable_through_.load() ? sources : 0;
        }
        undone_.push_back(Undo{sequence, change.take()});
        turn.wrote = true;
        run_staged(turn);
        return;
    }
}

template <class Book>
void LoggedState<Book>::check_limit(const Turn& turn) {
    if (turn.terms != nullptr && turn.terms->unlimited) return;
    const std::size_t kept_free = turn.terms == nullptr ? 0 : turn.terms->kept_free;
    if (clients::catalog::sealed_envelope_bytes(sizes_.total(), options_.name_space) + kept_free <=
        clients::catalog::max_catalog_bytes) {
        return;
    }
    if (turn.terms != nullptr && turn.terms->refusal) throw *turn.terms->refusal;
    throw book_.over_limit();
}

template <class Book>
void LoggedState<Book>::run_staged(const Turn& turn) {
    if (turn.terms != nullptr && turn.terms->staged) turn.terms->staged(book_);
}

template <class Book>
std::uint64_t LoggedState<Book>::commit(const Work& work, Settle settle, const Terms& terms) {
    return commit_turns(work, settle, &terms);
}

template <class Book>
std::uint64_t LoggedState<Book>::commit(const Work& work, Settle settle) {
    return commit_turns(work, settle, nullptr);
}

template <class Book>
std::uint64_t LoggedState<Book>::commit_turns(const Work& work, Settle settle, const Terms* terms) {
    // What the batches this thread ran let go (values parked by their undo records, and the undo
    // records of durable changes) is freed here, off the lock, however the commit ends.
    struct Release {
        Book& book;
        std::vector<Undo> retired;
        ~Release() {
            retired.clear();
            book.released();
        }
    } release{book_, {}};
    loading_.pass();
    auto& retired = release.retired;
    for (;;) {
        Turn turn;
        turn.work = &work;
        turn.settle = settle;
        turn.terms = terms;
        turns_.submit("", turn, [&](std::string_view, const std::vector<Turn*>& turns) {
            std::lock_guard lock(mutex_);
            for (Turn* each : turns) {
                try {
                    take_turn(*each);
                } catch (...) {
                    each->failure = std::current_exception();
                }
            }
            if (retired.empty()) retired.swap(retired_);
        });
        if (turn.failure && turn.sequence == 0) std::rethrow_exception(turn.failure);
        book_.announce(turn.notice);
        // A record the reply does not wait for is left to the background flush.
        if (flush_ && turn.logged > turn.sequence) flush_->want(turn.logged);
        if (turn.sequence == 0) return turn.logged;
        try {
            log_->wait(turn.sequence);
        } catch (const AwsError&) {
            std::lock_guard lock(mutex_);
            restore_failed();
            if (turn.wrote) throw;
            continue;
        }
        // Durable: the next commit drops what this one kept for taking back, without a second
        // turn at the state lock here.
        note_durable(turn.sequence);
        if (turn.failure) std::rethrow_exception(turn.failure);
        return turn.logged;
    }
}

}  // namespace quoravin::services::engine
