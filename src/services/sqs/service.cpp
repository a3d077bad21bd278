#include "services/sqs/service.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/envelope.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/housekeeping.hpp"
#include "services/sqs/messages.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// The bytes of one member "key":value, in the document.
std::size_t member_bytes(const std::string& key, const json& value) {
    return key.size() + 4 + value.dump().size();
}

// Room for the document's own braces and member names.
constexpr std::size_t document_overhead = 64;

}  // namespace

QueueNotifier::Channel& QueueNotifier::channel(const std::string& key) const {
    return channels_[key];
}

std::uint64_t QueueNotifier::generation(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find(key);
    return found == channels_.end() ? 0 : found->second.generation;
}

bool QueueNotifier::wait(const std::string& key, std::uint64_t seen,
                         std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    auto& waited = channel(key);
    return waited.moved.wait_until(lock, deadline,
                                   [&] { return stopped_ || waited.generation != seen; }) &&
           !stopped_;
}

void QueueNotifier::changed(const std::set<std::string>& keys) {
    if (keys.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& key : keys) {
        auto& changed = channel(key);
        ++changed.generation;
        changed.moved.notify_all();
    }
}

bool QueueNotifier::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void QueueNotifier::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [key, waited] : channels_) waited.moved.notify_all();
}

std::optional<std::chrono::milliseconds> SqsService::next_visible(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto* backlog = state_.backlog(key);
    if (backlog == nullptr) return std::nullopt;
    const auto due = backlog->next_visible();
    if (!due) return std::nullopt;
    return std::chrono::milliseconds(*due - clock::millis(clock_->now()));
}

SqsService::SqsService(std::string account, std::shared_ptr<const clock::Clock> clock,
                       std::shared_ptr<const ids::IdSource> ids, std::string endpoint_url)
    : clock_(std::move(clock)), ids_(std::move(ids)) {
    while (!endpoint_url.empty() && endpoint_url.back() == '/') endpoint_url.pop_back();
    identity_ = Identity{std::move(account), std::move(endpoint_url), ids_};
}

SqsService::~SqsService() {
    notifier_.stop();
    if (!log_) return;
    try {
        log_->stop();
    } catch (const std::exception& error) {
        spdlog::error("SQS checkpoint failed: {}", error.what());
    }
    log_->halt();
}

SqsService& SqsService::with_store(std::shared_ptr<clients::catalog::SnapshotStore> store,
                                   std::shared_ptr<clients::catalog::ChangeLog> log) {
    std::uint64_t loaded_bytes = 0;
    State state;
    try {
        if (const auto document = store->load()) {
            loaded_bytes = document->dump().size();
            state = state_from_json(*document);
        }
        log->replay([&](std::string_view text) {
            json record;
            try {
                record = models::json::parse(text);
            } catch (const std::exception& error) {
                throw SnapshotError{std::string("log record is not JSON: ") + error.what()};
            }
            apply_record(state, record);
        });
    } catch (const SnapshotError& error) {
        throw AwsError::internal("Invalid SQS snapshot: " + error.what);
    }
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    sizes_.clear();
    meta_bytes_.clear();
    document_bytes_ = document_overhead;
    Replaced all;
    for (const auto& [key, queue] : state_.queues()) all.queues.insert(key);
    for (const auto& [key, time] : state_.deleted()) all.deleted.insert(key);
    for (const auto& [key, task] : state_.tasks()) all.tasks.insert(key);
    refresh_sizes(all);
    due_of_.clear();
    due_.clear();
    refresh_due(all.queues);
    store_ = std::move(store);
    log_ = std::move(log);
    log_->start([this] { return snapshot(); }, "SQS", loaded_bytes);
    return *this;
}

void SqsService::account_size(const std::string& id, std::size_t bytes) {
    auto& size = sizes_[id];
    document_bytes_ -= size;
    size = bytes;
    document_bytes_ += size;
    if (size == 0) sizes_.erase(id);
}

void SqsService::refresh_sizes(const Replaced& replaced) {
    for (const auto& key : replaced.queues) {
        const auto found = state_.queues().find(key);
        if (found == state_.queues().end()) {
            meta_bytes_.erase(key);
            account_size("queues/" + key, 0);
            continue;
        }
        // The queue's own members change only with its record: encoded once per record.
        auto& meta = meta_bytes_[key];
        if (meta.first != found->second) {
            meta = {found->second, document_bytes(key, *found->second, Backlog())};
        }
        account_size("queues/" + key, meta.second + state_.backlog(key)->bytes());
    }
    for (const auto& key : replaced.deleted) {
        const auto found = state_.deleted().find(key);
        account_size("deleted/" + key,
                     found == state_.deleted().end() ? 0 : member_bytes(key, json(found->second)));
    }
    for (const auto& key : replaced.tasks) {
        const auto found = state_.tasks().find(key);
        account_size("tasks/" + key,
                     found == state_.tasks().end() ? 0 : member_bytes(key, to_json(*found->second)));
    }
}

void SqsService::restore_failed() {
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
            undo->replaced.restore(state_);
            refresh_sizes(undo->replaced);
            refresh_due(undo->replaced.queues);
        }
        std::erase_if(undone_, [&](const Undo& undo) { return log_->failed(undo.sequence); });
    }
    while (!undone_.empty() && undone_.front().sequence <= durable) {
        retired_.push_back(std::move(undone_.front()));
        undone_.pop_front();
    }
}

std::function<std::uint64_t()> SqsService::snapshot() {
    std::lock_guard lock(mutex_);
    log_->cut();
    restore_failed();
    auto copy = std::make_shared<const State>(state_);
    return [store = store_, copy] {
        free_released();
        const json document = to_json(*copy);
        store->save(document);
        return static_cast<std::uint64_t>(document.dump().size());
    };
}

void SqsService::refresh_due(const std::set<std::string>& keys) {
    for (const auto& key : keys) {
        const auto due = next_expiry(state_, key);
        const auto found = due_of_.find(key);
        if (found != due_of_.end()) {
            // Most changes leave the instant as it was.
            if (due && *due == found->second) continue;
            due_.erase({found->second, key});
            due_of_.erase(found);
        }
        if (due) {
            due_of_.emplace(key, *due);
            due_.emplace(*due, key);
        }
    }
}

void SqsService::housekeeping(Change& change, std::int64_t now) {
    std::vector<std::string> expired;
    for (auto it = due_.begin(); it != due_.end() && it->first <= now; ++it) {
        expired.push_back(it->second);
    }
    for (const auto& key : expired) cleanup(change, key, now);
    advance_tasks(change, *ids_, now);
}

bool SqsService::has_running_tasks() {
    std::lock_guard lock(mutex_);
    return any_running(state_);
}

bool SqsService::has_due_work() {
    std::lock_guard lock(mutex_);
    if (any_running(state_)) return true;
    return !due_.empty() && due_.begin()->first <= clock::millis(clock_->now());
}

void SqsService::tick() {
    commit(
        [this](Change& change, std::int64_t now) {
            housekeeping(change, now);
            return json::object();
        },
        Settle::record);
}

void SqsService::background_round() {
    try {
        if (has_due_work()) tick();
    } catch (const AwsError& error) {
        spdlog::error("SQS redrive persistence failed: {}", error.to_string());
    } catch (const std::exception& error) {
        spdlog::error("SQS redrive persistence failed: InternalFailure: {}", error.what());
    }
}

json SqsService::execute(std::string_view region, std::string_view operation, const json& input,
                         std::string_view base) {
    if (!input.is_object()) {
        throw AwsError("InvalidParameterValue", "Request must be an object", 400);
    }
    // A send's input is checked, hashed and rendered before the state lock, which other calls
    // wait for; a receive's reply is encoded after it, from the messages as it left them.
    auto prepared = Prepared::of(operation, input);
    auto reply = commit(
        [&](Change& change, std::int64_t now) {
            housekeeping(change, now);
            prepared.received.reset();
            return apply(change, identity_, region, operation, input, now, &prepared, base);
        },
        operation == "ReceiveMessage" ? Settle::sources : Settle::record_or_reads);
    if (prepared.received) return prepared.received->reply();
    return reply;
}

void SqsService::take_turn(Turn& turn) {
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
            turn.reply = (*turn.work)(change, now);
        } catch (...) {
            change.rollback();
            throw;
        }
        if (change.empty()) {
            // A read replies only once what it saw is durable.
            turn.sequence =
                settled || turn.settle == Settle::record ? 0 : log_->last_staged();
            return;
        }
        turn.changed = change.queues();
        if (log_) {
            refresh_sizes(change.replaced());
            const auto too_large = clients::catalog::sealed_envelope_bytes(
                                       document_bytes_, identity_.account + "/sqs") >
                                   clients::catalog::max_catalog_bytes;
            std::uint64_t sequence = 0;
            try {
                if (too_large) {
                    throw AwsError("OverLimit",
                                   "SQS storage is full: queued messages would exceed the "
                                   "catalog limit",
                                   403);
                }
                sequence = log_->stage(change.record_text(),
                                       change.configuration()
                                           ? clients::catalog::ChangeLog::Change::configuration
                                           : clients::catalog::ChangeLog::Change::ordinary,
                                       base);
            } catch (...) {
                const auto replaced = change.take();
                replaced.restore(state_);
                refresh_sizes(replaced);
                refresh_due(replaced.queues);
                throw;
            }
            if (sequence == 0) {
                // Built on a change a failed flush took back: undo it and start again.
                const auto replaced = change.take();
                replaced.restore(state_);
                refresh_sizes(replaced);
                refresh_due(replaced.queues);
                turn.changed.clear();
                continue;
            }
            change.set_logged(sequence);
            turn.sequence = sequence;
            if (turn.settle == Settle::sources) {
                // Replaced messages come from older records; the `after` check above refused
                // this stage if one of them had failed.
                const auto sources = change.basis();
                turn.sequence = sources > durable_through_.load() ? sources : 0;
            }
            undone_.push_back(Undo{sequence, change.take()});
            turn.wrote = true;
        }
        refresh_due(turn.changed);
        return;
    }
}

json SqsService::commit(const Work& work, Settle settle) {
    // What the batches this thread ran let go (messages parked by their undo records, and the
    // undo records of durable changes) is freed here, off the lock, however the commit ends.
    const struct Release {
        ~Release() { free_released(); }
    } release;
    std::vector<Undo> retired;
    for (;;) {
        Turn turn;
        turn.work = &work;
        turn.settle = settle;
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
        if (turn.failure) std::rethrow_exception(turn.failure);
        notifier_.changed(turn.changed);
        if (turn.sequence == 0) return std::move(turn.reply);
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
        auto known = durable_through_.load();
        while (known < turn.sequence &&
               !durable_through_.compare_exchange_weak(known, turn.sequence)) {
        }
        return std::move(turn.reply);
    }
}

}  // namespace quoravin::services::sqs
