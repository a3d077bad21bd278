#include "services/sqs/change.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

}  // namespace

void Replaced::restore(State& state) const {
    for (const auto& [key, queue] : queues) state.set_queue(key, queue);
    for (const auto& [key, time] : deleted) state.set_deleted(key, time);
    for (const auto& [key, task] : tasks) state.set_task(key, task);
}

void Change::set_queue(const std::string& key, QueuePtr queue) {
    if (!replaced_.queues.contains(key)) {
        const auto found = state_.queues().find(key);
        replaced_.queues.emplace(key, found == state_.queues().end() ? nullptr : found->second);
    }
    state_.set_queue(key, std::move(queue));
}

void Change::set_deleted(const std::string& key, std::optional<std::int64_t> time) {
    if (!replaced_.deleted.contains(key)) {
        const auto found = state_.deleted().find(key);
        replaced_.deleted.emplace(key, found == state_.deleted().end()
                                           ? std::nullopt
                                           : std::optional<std::int64_t>(found->second));
    }
    state_.set_deleted(key, time);
}

void Change::set_task(const std::string& key, TaskPtr task) {
    if (!replaced_.tasks.contains(key)) {
        const auto found = state_.tasks().find(key);
        replaced_.tasks.emplace(key, found == state_.tasks().end() ? nullptr : found->second);
    }
    state_.set_task(key, std::move(task));
}

bool Change::empty() const {
    return replaced_.queues.empty() && replaced_.deleted.empty() && replaced_.tasks.empty();
}

void Change::rollback() {
    replaced_.restore(state_);
    replaced_ = {};
}

json record_of(const State& state, const Replaced& replaced) {
    json out = json::object();
    if (!replaced.queues.empty()) {
        auto& queues = out["queues"] = json::object();
        for (const auto& [key, previous] : replaced.queues) {
            const auto* queue = state.queue(key);
            queues[key] = queue ? to_json(*queue) : json(nullptr);
        }
    }
    if (!replaced.deleted.empty()) {
        auto& deleted = out["deleted"] = json::object();
        for (const auto& [key, previous] : replaced.deleted) {
            const auto found = state.deleted().find(key);
            deleted[key] = found == state.deleted().end() ? json(nullptr) : json(found->second);
        }
    }
    if (!replaced.tasks.empty()) {
        auto& tasks = out["tasks"] = json::object();
        for (const auto& [key, previous] : replaced.tasks) {
            const auto found = state.tasks().find(key);
            tasks[key] = found == state.tasks().end() ? json(nullptr) : to_json(*found->second);
        }
    }
    return out;
}

json Change::record() const { return record_of(state_, replaced_); }

std::set<std::string> Change::queues() const {
    std::set<std::string> out;
    for (const auto& [key, previous] : replaced_.queues) out.insert(key);
    return out;
}

Replaced Change::take() {
    auto out = std::move(replaced_);
    replaced_ = {};
    return out;
}

void apply_record(State& state, const json& record) {
    if (!record.is_object()) throw SnapshotError{"log record is not an object"};
    if (const auto queues = record.find("queues"); queues != record.end()) {
        if (!queues->is_object()) throw SnapshotError{"log record queues is not an object"};
        for (const auto& [key, value] : queues->items()) {
            state.set_queue(key, value.is_null() ? nullptr : queue_from_json(value, key));
        }
    }
    if (const auto deleted = record.find("deleted"); deleted != record.end()) {
        if (!deleted->is_object()) throw SnapshotError{"log record deleted is not an object"};
        for (const auto& [key, value] : deleted->items()) {
            if (value.is_null()) {
                state.set_deleted(key, std::nullopt);
            } else if (value.is_number_integer()) {
                state.set_deleted(key, value.get<std::int64_t>());
            } else {
                throw SnapshotError{"log record tombstone " + key + " is not an integer"};
            }
        }
    }
    if (const auto tasks = record.find("tasks"); tasks != record.end()) {
        if (!tasks->is_object()) throw SnapshotError{"log record tasks is not an object"};
        for (const auto& [key, value] : tasks->items()) {
            state.set_task(key, value.is_null() ? nullptr : task_from_json(value, key));
        }
    }
}

}  // namespace quoravin::services::sqs
