// RecentTransactions: the memory of client request tokens of one kind of write transaction. A
// transaction that carries a token runs at most once within ten minutes: a repeat of the same
// request under the same (region, token) gets the remembered outcome without touching any table,
// another request under a remembered token is "IdempotentParameterMismatchException".
//
// The store's mutex ("dynamodb transaction tokens poisoned") is held only to look up, mark and
// settle entries, never across a transaction: a token being run is marked in flight, a request
// with the same token waits for it to settle, and requests with other tokens run in parallel.
// Lock order: the store, then (without holding it) the tables of the transaction. In memory
// only; empty after a restart. Safe to share between threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "models/aws/idempotency.hpp"
#include "models/dynamodb/messages.hpp"
#include "services/clock/clock.hpp"

namespace quoravin::services::dynamodb::recent {

// How long an outcome is remembered, and how often the store sweeps out older ones.
inline constexpr std::chrono::seconds window{600};
inline constexpr std::chrono::seconds sweep_period{1};

// `Request` holds the fields that decide whether a repeat is the same request (compared with
// ==); `Outcome` is what a successful run answers. A run answers std::variant<Outcome, Failed>
// (a cancellation: remembered by nobody) or throws (likewise not remembered).
template <class Request, class Outcome, class Failed>
class RecentTransactions {
  public:
    using Result = std::variant<Outcome, Failed>;

    explicit RecentTransactions(clock::ClockHandle clock) : clock_(std::move(clock)) {
        if (!clock_) throw std::invalid_argument("RecentTransactions needs a clock");
    }
    RecentTransactions(const RecentTransactions&) = delete;
    RecentTransactions& operator=(const RecentTransactions&) = delete;

    // The remembered outcome of (region, token), or the result of `run()` (called at most once
    // per call, never under the store's lock). Throws "IdempotentParameterMismatchException"
    // when the remembered request differs from `request`.
    template <class Run>
    Result once(const std::string& region, const std::string& token, const Request& request,
                Run&& run) {
        const Key key{region, token};
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                sweep(lock);
                auto found = entries_.find(key);
                if (found == entries_.end()) break;
                Entry& entry = found->second;
                if (entry.in_flight) {
                    ++waiting_;
                    settled_.wait(lock);
                    --waiting_;
                    continue;
                }
                if (expired(entry, clock_->monotonic_now())) {
                    entries_.erase(found);
                    break;
                }
                models::aws::idempotency::replayed(
                    &entry, [&](const Entry& earlier) { return *earlier.request == request; },
                    models::dynamodb::messages::batches::idempotent_mismatch());
                return Result(std::in_place_index<0>, *entry.outcome);
            }
            entries_.emplace(key, Entry{});
        }
        // The marker is settled on every way out: remembered on success, removed otherwise.
        Settle settle{*this, key};
        Result result = run();
        if (const auto* outcome = std::get_if<0>(&result)) {
            settle.remember(request, *outcome);
        }
        return result;
    }

    // Entries held, in flight or remembered, and callers waiting for a token in flight (tests).
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    using Key = std::pair<std::string, std::string>;

    struct Entry {
        bool in_flight = true;
        std::optional<Request> request;
        std::optional<Outcome> outcome;
        std::chrono::nanoseconds at{};
    };

    class Settle {
      public:
        Settle(RecentTransactions& store, Key key) : store_(store), key_(std::move(key)) {}
        Settle(const Settle&) = delete;
        Settle& operator=(const Settle&) = delete;
        ~Settle() {
            if (done_) return;
            {
                std::lock_guard lock(store_.mutex_);
                store_.entries_.erase(key_);
            }
            store_.settled_.notify_all();
        }
        void remember(const Request& request, const Outcome& outcome) {
            // Copies made before the lock is taken.
            std::optional<Request> kept(request);
            std::optional<Outcome> answer(outcome);
            {
                std::lock_guard lock(store_.mutex_);
                Entry& entry = store_.entries_.at(key_);
                entry.request = std::move(kept);
                entry.outcome = std::move(answer);
                entry.at = store_.clock_->monotonic_now();
                entry.in_flight = false;
                store_.expiry_.emplace_back(entry.at, key_);
            }
            done_ = true;
            store_.settled_.notify_all();
        }

      private:
        RecentTransactions& store_;
        Key key_;
        bool done_ = false;
    };

    static bool expired(const Entry& entry, std::chrono::nanoseconds now) {
        return now - entry.at >= window;
    }

    // Removes every remembered entry of the window's age, at most once per sweep period. The
    // expiry queue is in remembering order, so a sweep walks only what it removes.
    void sweep(std::unique_lock<std::mutex>&) {
        const auto now = clock_->monotonic_now();
        if (swept_ && now - *swept_ < sweep_period) return;
        swept_ = now;
        while (!expiry_.empty() && now - expiry_.front().first >= window) {
            const auto& [at, key] = expiry_.front();
            // The key may have been forgotten and used again since; only this entry goes.
            auto found = entries_.find(key);
            if (found != entries_.end() && !found->second.in_flight && found->second.at == at) {
                entries_.erase(found);
            }
            expiry_.pop_front();
        }
    }

    clock::ClockHandle clock_;
    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::map<Key, Entry> entries_;
    // (remembered at, key), oldest first.
    std::deque<std::pair<std::chrono::nanoseconds, Key>> expiry_;
    std::optional<std::chrono::nanoseconds> swept_;
    std::size_t waiting_ = 0;
};

}  // namespace quoravin::services::dynamodb::recent
