// Pieces: the Logs checkpoint written as what changed. The events are kept in pieces of the
// store, each a list of chunks written once and named by the document until no stream holds
// them; the producer keys in pieces that part them by time, each written again only when the
// keys of its time range changed. A checkpoint writes the chunks no piece holds yet (and those
// of pieces that less than half of what they hold still uses), the producer pieces whose keys
// changed and the document that names them all; once that document is durable it removes the
// pieces it does not name. Owned by the Logs book; its calls come one at a time (the load, then
// the checkpoints, which the change log runs one after another), under a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clients/catalog/snapshot_store.hpp"
#include "models/logs/records.hpp"

namespace quoravin::services::logs {

class Pieces {
  public:
    // The most bytes of events one new piece holds, and the producer keys a piece holds before
    // it is parted in two.
    static constexpr std::uint64_t piece_bytes = std::uint64_t{8} << 20;
    static constexpr std::size_t producer_keys = 1024;

    // The state the document names, its pieces read from `store`; the old form (every event in
    // the document) loads too. Throws std::runtime_error for a document or piece that does not
    // match the records, and the store's AwsError.
    models::logs::LogsState load(const nlohmann::json& document,
                                 clients::catalog::SnapshotStore& store);

    // Writes the checkpoint of `state` (a copy nobody changes meanwhile); answers the bytes
    // written. A store that keeps no pieces gets the whole document. Throws the store's AwsError
    // (the previous checkpoint then stays whole) and std::runtime_error for text the document
    // cannot hold.
    std::uint64_t checkpoint(const models::logs::LogsState& state,
                             clients::catalog::SnapshotStore& store);

  private:
    // Where a chunk was written. The chunk is held weakly: a chunk that died leaves its entry
    // stale, and one made later at its address is not taken for it.
    struct Written {
        std::weak_ptr<const models::logs::Chunk> chunk;
        std::string piece;
        std::size_t place = 0;
    };
    // A piece of producer keys: its time range begins at `least` and ends where the next begins;
    // the count and sums of the keys it holds tell whether they changed.
    struct Producers {
        std::string piece;
        std::int64_t least = 0;
        std::uint64_t count = 0, sum = 0, mix = 0;
    };
    // Adds a key, by its hash (ProducerIds::hash_of), to the count and sums of its piece.
    static void count(Producers& piece, std::uint64_t hash, std::int64_t time);
    std::string next_name(char kind);

    std::mutex mutex_;
    std::unordered_map<const models::logs::Chunk*, Written> chunks_;
    std::map<std::string, std::uint64_t> written_bytes_;  // piece of chunks → bytes it holds
    std::vector<Producers> producers_;                    // by least time
    std::uint64_t next_ = 1;
};

}  // namespace quoravin::services::logs
