/*
 * Keeps two derived views of the SQS state in step with it: the document size of each queue,
 * tombstone and task, and an index of queues by next expiry. After a change is made or taken back,
 * refresh looks up the touched keys in the live state and corrects both views, while reset
 * rebuilds them from the whole state. Housekeeping reads the expiry index to choose the queues to
 * clean up, and writes through the given change. The index is not altered there, so it follows
 * only at the next refresh.
 */
#include "services/sqs/book.hpp"

#include <vector>

#include "services/sqs/housekeeping.hpp"
#include "services/sqs/notifier.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

// The bytes of one member "key":value, in the document.
std::size_t member_bytes(const std::string& key, const json& value) {
    // The 4 covers the two quotes, the colon and the comma: key abc with value 12 takes 3 + 4 + 2
    // = 9 bytes.
    return key.size() + 4 + value.dump().size();
}

}  // namespace

AwsError Book::invalid(const std::string& what) {
    return AwsError::internal("Invalid SQS snapshot: " + what);
}

State Book::load(const json& document) {
    return models::json::read_records([&] { return state_from_json(document); }, invalid);
}

void Book::replay(State& state, const json& record) {
    models::json::read_records([&] { apply_record(state, record); }, invalid);
}

AwsError Book::over_limit() const {
    return AwsError("OverLimit",
                    "SQS storage is full: queued messages would exceed the catalog limit", 403);
}

void Book::announce(const Notice& keys) const { notifier_->changed(keys); }

// Names every key the state holds as replaced, so that one refresh fills the emptied caches by the
// same path as a commit.
void Book::reset(const State& state, engine::DocumentSizes* sizes) {
    meta_bytes_.clear();
    due_of_.clear();
    due_.clear();
    Replaced all;
    for (const auto& [key, queue] : state.queues()) all.queues.insert(key);
    for (const auto& [key, time] : state.deleted()) all.deleted.insert(key);
    for (const auto& [key, task] : state.tasks()) all.tasks.insert(key);
    refresh(state, all, sizes);
}

// Values come from the state and not from the change, so the same call serves after a commit and
// after a restore. Without sizes, only the expiry index is brought up to date.
void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    if (sizes != nullptr) {
        for (const auto& key : replaced.queues) {
            const auto found = state.queues().find(key);
            if (found == state.queues().end()) {
                meta_bytes_.erase(key);
                sizes->set("queues/" + key, 0);
                continue;
            }
            // The queue's own members change only with its record: encoded once per record.
            auto& meta = meta_bytes_[key];
            // Pointers are compared, not contents, so a queue record must be replaced and never
            // edited in place. Holding the pointer also keeps the old record's address from being
            // reused by a new one.
            if (meta.first != found->second) {
                meta = {found->second, document_bytes(key, *found->second, Backlog())};
            }
            sizes->set("queues/" + key, meta.second + state.backlog(key)->bytes());
        }
        for (const auto& key : replaced.deleted) {
            const auto found = state.deleted().find(key);
            sizes->set("deleted/" + key,
                       found == state.deleted().end() ? 0 : member_bytes(key, json(found->second)));
        }
        for (const auto& key : replaced.tasks) {
            const auto found = state.tasks().find(key);
            sizes->set("tasks/" + key, found == state.tasks().end()
                                           ? 0
                                           : member_bytes(key, to_json(*found->second)));
        }
    }
    refresh_due(state, replaced.queues);
}

void Book::refresh_due(const State& state, const std::set<std::string>& keys) {
    for (const auto& key : keys) {
        const auto due = next_expiry(state, key);
        const auto found = due_of_.find(key);
        if (found != due_of_.end()) {
            // Most changes leave the instant as it was.
            if (due && *due == found->second) continue;
            // The set is ordered by instant, so the old pair is needed to find its element. A move
            // from 500 to 300 erases {500, key} here, before the map entry holding the 500 goes,
            // and adds {300, key} below.
            due_.erase({found->second, key});
            due_of_.erase(found);
        }
        if (due) {
            due_of_.emplace(key, *due);
            due_.emplace(*due, key);
        }
    }
}

void Book::housekeeping(Change& change, std::int64_t now) const {
    std::vector<std::string> expired;
    // Ascending order lets the scan stop at the first later instant. With 100, 200 and 300 stored
    // and now at 200, the first two queues are swept.
    for (auto it = due_.begin(); it != due_.end() && it->first <= now; ++it) {
        expired.push_back(it->second);
    }
    for (const auto& key : expired) cleanup(change, key, now);
    advance_tasks(change, *ids_, now);
}

}  // namespace quoravin::services::sqs
