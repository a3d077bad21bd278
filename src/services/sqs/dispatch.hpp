// The dispatch of SQS's operations on their decoded inputs: for each operation, what it finds
// before it runs (nothing, its queue, or its queue with the backlog brought to the current time),
// what its reply waits for in the change log and whether it may add to the catalog, and the run
// itself under the state lock. Constant data and functions of their arguments; safe to share
// between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "services/engine/logged_state.hpp"
#include "services/sqs/change.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::services::sqs {

struct Identity;
struct Prepared;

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

// The terms of the operation `request` is the input of.
Terms terms_of(const Request& request);

// Runs the operation of `request` on the live state through `change`. Throws AwsError. A
// ReceiveMessage with `prepared` leaves what it took there and answers an empty object. Reply
// URLs start with `base`, else with the identity's endpoint.
nlohmann::json run(Change& change, const Identity& identity, std::string_view region,
                   const Request& request, std::int64_t now, Prepared* prepared,
                   std::string_view base);

}  // namespace quoravin::services::sqs
