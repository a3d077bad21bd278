// The operation table of SQS: for each operation, whether it only reads, its handler, what it
// finds before it runs (nothing, its queue, or its queue with the backlog brought to the current
// time) and what its reply waits for in the change log. Constant data; safe to share between
// threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "models/operation_table.hpp"
#include "services/engine/logged_state.hpp"
#include "services/sqs/change.hpp"

namespace quoravin::services::sqs {

struct Identity;
struct Prepared;

// One call of an operation, under the state lock.
struct Call {
    Change& change;
    const Identity& identity;
    std::string_view region;
    std::string_view operation;
    const nlohmann::json& input;
    std::int64_t now;
    Prepared* prepared;     // what the input told before the lock, when known
    std::string_view base;  // of the reply's queue URLs
    std::string key;        // the queue's key, for an operation on one queue
};

// What the dispatch reads of an operation beyond its handler: what it finds before it runs and
// what its reply waits for.
struct Terms {
    enum class Scope {
        account,  // runs on the whole state
        queue,    // the queue its "QueueUrl" names must exist
        backlog,  // as `queue`, with the queue's backlog brought to the current time first
    };
    // Whether a change may add to what the account's catalog holds, and so is refused first
    // when it is nearly full; one that only shrinks or keeps it (a receive, a deletion, a
    // read) is refused for room only past the catalog's size itself.
    enum class Room { adds, keeps };
    Scope scope;
    engine::Settle settle;
    Room room = Room::adds;
};

using Operation = models::operation_table::Operation<nlohmann::json (*)(Call& call), Terms>;

// The entry of `name`; a name SQS does not serve gets one that answers "InvalidAction" ("The
// action NAME is not supported by sqs") whatever the request names.
const Operation& operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// Runs `operation` (the entry of `name`) on the live state through `change`. Throws AwsError.
// A ReceiveMessage with `prepared` leaves what it took there and answers an empty object.
nlohmann::json run(const Operation& operation, Change& change, const Identity& identity,
                   std::string_view region, std::string_view name, const nlohmann::json& input,
                   std::int64_t now, Prepared* prepared, std::string_view base);

}  // namespace quoravin::services::sqs
