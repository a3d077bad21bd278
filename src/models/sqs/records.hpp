// The SQS records: queues, messages and message move tasks, each a shared immutable value, and
// `State`, every queue, tombstone and task of all regions, with lookups by URL and by ARN. The
// records' JSON form is the "sqs" catalog document and the change log's records. Values: a
// State is owned by the service under its lock; records are shared freely between threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/json/fields.hpp"
#include "models/sqs/backlog.hpp"
#include "models/sqs/message.hpp"

namespace quoravin::models::sqs {

using Texts = std::map<std::string, std::string, std::less<>>;

struct Queue {
    std::string name;
    std::string url;
    std::string arn;
    Texts attrs;
    Texts tags;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::optional<std::int64_t> purged;
    // The messages, the sequence counter and the deduplication and receive-attempt records live
    // in the queue's Backlog, beside this record.
};

struct MoveTask {
    std::string handle;
    std::string source;
    std::optional<std::string> destination;
    std::int64_t started = 0;
    std::uint64_t rate = 0;
    std::string status;
    std::uint64_t moved = 0;
    std::uint64_t total = 0;
    std::vector<std::string> pending;
    std::optional<std::string> failure;
};

using QueuePtr = std::shared_ptr<const Queue>;
using BacklogPtr = std::shared_ptr<Backlog>;
using TaskPtr = std::shared_ptr<const MoveTask>;

// Every queue, tombstone and task of all regions. The queue key is "<region>:<name>".
class State {
  public:
    State() = default;
    // A copy owns copies of the backlogs' contents without their indexes: it is for writing the
    // document (a checkpoint), not for running operations.
    State(const State& other);
    State& operator=(const State& other);
    State(State&&) = default;
    State& operator=(State&&) = default;

    const std::map<std::string, QueuePtr>& queues() const { return queues_; }
    const std::map<std::string, std::int64_t>& deleted() const { return deleted_; }
    const std::map<std::string, TaskPtr>& tasks() const { return tasks_; }

    const Queue* queue(const std::string& key) const;
    // The backlog of a stored queue; nullptr for any other key.
    Backlog* backlog(const std::string& key) const;
    BacklogPtr backlog_ptr(const std::string& key) const;
    // The key of the queue of `region` that the URL or ARN `text` names (address.hpp): the
    // region, account and name it gives, whatever host a URL carries. A map lookup.
    std::optional<std::string> key_of(std::string_view region, std::string_view text) const;

    // Each setter replaces the whole value of one key; none removes it. A queue keeps its
    // backlog when its record is replaced and gets an empty one when it is new; removing the
    // queue removes its backlog.
    void set_queue(const std::string& key, QueuePtr queue);
    void set_backlog(const std::string& key, BacklogPtr backlog);
    void set_deleted(const std::string& key, std::optional<std::int64_t> time);
    void set_task(const std::string& key, TaskPtr task);

  private:
    std::map<std::string, QueuePtr> queues_;
    std::map<std::string, BacklogPtr> backlogs_;
    std::map<std::string, std::int64_t> deleted_;
    std::map<std::string, TaskPtr> tasks_;
};

// The JSON forms, members in byte order of their names.
nlohmann::json to_json(const Queue& queue, const Backlog& backlog);
// The queue's record without its backlog's members.
nlohmann::json meta_json(const Queue& queue);
nlohmann::json to_json(const MoveTask& task);
nlohmann::json to_json(const State& state);

// Readers of the JSON forms. They throw SnapshotError naming the first problem found.
using SnapshotError = models::json::RecordError;
std::pair<QueuePtr, BacklogPtr> queue_from_json(const nlohmann::json& value,
                                                const std::string& key);
TaskPtr task_from_json(const nlohmann::json& value, const std::string& key);
// The whole document; every stored numeric attribute must be an integer in its range.
State state_from_json(const nlohmann::json& value);

// The bounds of a numeric queue attribute, none for the others: a stored value lies within them.
std::optional<std::pair<std::int64_t, std::int64_t>> numeric_bounds(std::string_view name);

// The bytes a queue's member takes in the document, a little over rather than under.
std::size_t document_bytes(const std::string& key, const Queue& queue, const Backlog& backlog);

}  // namespace quoravin::models::sqs
