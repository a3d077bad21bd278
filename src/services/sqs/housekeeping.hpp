// The time-driven work of SQS, run inside a commit before its operation (and by the background
// tick): the retention sweep and the expiry of deduplication and receive-attempt records of one
// queue, the steps of the message move tasks, and the three move-task operations. Each works on
// the live state through the commit's Change, under the SQS state lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/sqs/change.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::services::ids {
class IdSource;
}

namespace quoravin::services::sqs {

// A deduplication or receive-attempt record lasts less than this long.
inline constexpr std::int64_t record_lifetime_ms = 300000;

// Removes the messages of the queue `key` older than its retention period and its records of
// five minutes or more.
void cleanup(Change& change, const std::string& key, std::int64_t now);
// The first instant at which `cleanup` of the stored queue `key` has something to remove.
std::optional<std::int64_t> next_expiry(const State& state, const std::string& key);

// One step of every running move task, then the pruning of finished tasks to ten per source.
void advance_tasks(Change& change, const ids::IdSource& ids, std::int64_t now);
bool any_running(const State& state);

// StartMessageMoveTask, ListMessageMoveTasks and CancelMessageMoveTask.
nlohmann::json start_task(Change& change, const ids::IdSource& ids, std::string_view region,
                          const StartMessageMoveTask& input, std::int64_t now);
nlohmann::json list_tasks(const State& state, std::string_view region,
                          const ListMessageMoveTasks& input);
// The queues a move task without a DestinationArn would return the messages of the source queue
// `source` (a URL or ARN) of `region` to: the live original sources, by ARN, each once; none
// when the queue does not exist.
std::vector<std::string> return_queues(const State& state, std::string_view region,
                                       std::string_view source);
nlohmann::json cancel_task(Change& change, std::string_view region,
                           const CancelMessageMoveTask& input);

}  // namespace quoravin::services::sqs
