// Registry: the stream logs of the DynamoDB service by ARN, with the disabled ones indexed by the
// time they expire (24 hours after they were disabled), so that pruning looks at expired streams
// only. Its mutex ("dynamodb stream registry poisoned") comes before a log's and is held only for
// the registry's own steps. Owned by `Streams` and shared with every StreamHandle.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "services/dynamodb/stream_log/log.hpp"

namespace quoravin::services::dynamodb::streams {

struct Registry {
    std::mutex mutex;
    std::map<std::string, log::SharedLog, std::less<>> logs;
    std::multimap<log::WallTime, log::SharedLog> expiring;

    // With the mutex held: removes every log whose expiry is at or before now (unless another
    // log has taken its ARN since).
    void prune(log::WallTime now) {
        while (!expiring.empty() && expiring.begin()->first <= now) {
            const auto& expired = expiring.begin()->second;
            const auto found = logs.find(expired->origin().arn);
            if (found != logs.end() && found->second == expired) logs.erase(found);
            expiring.erase(expiring.begin());
        }
    }
};

}  // namespace quoravin::services::dynamodb::streams
