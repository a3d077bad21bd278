// LoggedMap: the smallest service over a ChangeLog, a map of text keys to text values kept as a
// catalog document and logged change by change, the way a persisted service uses the log. Tests,
// drivers and benchmarks share it. Safe to share between threads; the log's lock is its leaf.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/envelope.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"

namespace quoravin::test_support {

class LoggedMap {
  public:
    using Map = std::map<std::string, std::string>;

    LoggedMap(std::shared_ptr<clients::catalog::SnapshotStore> store,
              std::shared_ptr<clients::catalog::ChangeLog> log)
        : store_(std::move(store)), log_(std::move(log)) {}
    LoggedMap(const LoggedMap&) = delete;
    LoggedMap& operator=(const LoggedMap&) = delete;
    // The checkpoint thread uses this object; it ends first.
    ~LoggedMap() { log_->halt(); }

    // Called on the checkpoint thread just before each document save.
    LoggedMap& with_checkpoint_observer(std::function<void()> observer) {
        before_save_ = std::move(observer);
        return *this;
    }

    // Loads the document, replays the log onto it and starts the checkpoints.
    void open() {
        std::uint64_t document_bytes = 0;
        const auto document = store_->load();
        if (document) {
            map_ = document->get<Map>();
            document_bytes = document->dump().size();
        }
        log_->replay(document.has_value(), [this](std::string_view record) { apply(nlohmann::json::parse(record)); });
        log_->start([this] { return snapshot(); }, "Map", document_bytes);
    }

    // A blind write of the whole value; none removes the key. Returns once durable.
    void put(const std::string& key, std::optional<std::string> value,
             clients::catalog::ChangeLog::Change change = clients::catalog::ChangeLog::Change::ordinary) {
        nlohmann::json record = {{"k", key}};
        if (value) record["v"] = *value;
        std::uint64_t sequence = 0;
        {
            std::lock_guard lock(mutex_);
            restore_failed();
            Undo undo{0, key, std::nullopt};
            if (const auto found = map_.find(key); found != map_.end()) undo.previous = found->second;
            apply(record);
            undo.sequence = sequence = log_->stage(record.dump(), change);
            undone_.push_back(std::move(undo));
            ++staged_;
        }
        staged_changed_.notify_all();
        try {
            log_->wait(sequence);
        } catch (...) {
            std::lock_guard lock(mutex_);
            restore_failed();
            throw;
        }
        std::lock_guard lock(mutex_);
        std::erase_if(undone_, [&](const Undo& undo) { return undo.sequence == sequence; });
    }

    // The map once every change it holds is durable; a change that fails meanwhile is taken back
    // and the map read again.
    Map map() {
        for (;;) {
            Map seen;
            std::uint64_t sequence = 0;
            {
                std::lock_guard lock(mutex_);
                sequence = log_->last_staged();
                // The newest record failed: every record before it is settled, so the restore
                // that follows takes back every failed one. (Asked after the restore, a failure
                // landing in between would leave its change in what is read.)
                const bool settled = sequence == 0 || log_->failed(sequence);
                restore_failed();
                seen = map_;
                if (settled) return seen;
            }
            try {
                log_->wait(sequence);
                return seen;
            } catch (const AwsError&) {
            }
        }
    }

    // Waits until `count` changes in all were staged (not necessarily durable).
    void await_staged(std::size_t count) {
        std::unique_lock lock(mutex_);
        staged_changed_.wait(lock, [&] { return staged_ >= count; });
    }

  private:
    struct Undo {
        std::uint64_t sequence;
        std::string key;
        std::optional<std::string> previous;
    };

    void apply(const nlohmann::json& record) {
        const auto& key = record.at("k").get_ref<const std::string&>();
        if (record.contains("v")) {
            map_[key] = record.at("v").get<std::string>();
        } else {
            map_.erase(key);
        }
    }

    // Puts back every change whose record failed, newest first.
    void restore_failed() {
        for (auto undo = undone_.rbegin(); undo != undone_.rend(); ++undo) {
            if (!log_->failed(undo->sequence)) continue;
            if (undo->previous) {
                map_[undo->key] = *undo->previous;
            } else {
                map_.erase(undo->key);
            }
        }
        std::erase_if(undone_, [&](const Undo& undo) { return log_->failed(undo.sequence); });
    }

    clients::catalog::ChangeLog::Writer snapshot() {
        std::lock_guard lock(mutex_);
        log_->cut();
        restore_failed();
        auto copy = std::make_shared<const Map>(map_);
        return [store = store_, copy, before_save = before_save_] {
            if (before_save) before_save();
            const nlohmann::json document = *copy;
            store->save(document);
            return static_cast<std::uint64_t>(document.dump().size());
        };
    }

    const std::shared_ptr<clients::catalog::SnapshotStore> store_;
    const std::shared_ptr<clients::catalog::ChangeLog> log_;
    mutable std::mutex mutex_;
    std::condition_variable staged_changed_;
    Map map_;
    std::vector<Undo> undone_;
    std::size_t staged_ = 0;
    std::function<void()> before_save_;
};

}  // namespace quoravin::test_support
