#include "services/dynamodb/replicas/backfill_fold.hpp"
#include "services/dynamodb/vocabulary.hpp"

#include <map>
#include <utility>

namespace quoravin::services::dynamodb::replicas {

using replication::takes;

std::vector<ReplicatedWrite> fold_backfill(std::vector<std::vector<ReplicatedWrite>> sources) {
    std::vector<ReplicatedWrite> out;
    // One source needs no fold: its keys are distinct already.
    if (sources.size() == 1) {
        out = std::move(sources.front());
        return out;
    }
    std::map<PrimaryKey, ReplicatedWrite> kept;
    for (auto& source : sources) {
        for (auto& write : source) {
            auto found = kept.find(write.key);
            if (found == kept.end()) {
                PrimaryKey key = write.key;
                kept.emplace(std::move(key), std::move(write));
                continue;
            }
            // After the kept write the replica has recorded its version (or nothing, when it
            // had none); the later write would be applied exactly when `takes` says so.
            if (takes(found->second.version, write)) found->second = std::move(write);
        }
    }
    out.reserve(kept.size());
    for (auto& [_, write] : kept) out.push_back(std::move(write));
    return out;
}

}  // namespace quoravin::services::dynamodb::replicas
