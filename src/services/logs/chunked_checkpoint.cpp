/*
 * Saves a state as pieces of chunks, pieces of producer keys and one document naming them, and
 * remembers what each piece holds so that the next save can reuse it. load fills that memory;
 * checkpoint compares the state with it, chunks by address and producer keys by sums over each
 * time range. The order is pieces, document, own tables, then removal of leftovers, so a failure
 * before the document is saved leaves the tables describing the previous one.
 */
#include "services/logs/chunked_checkpoint.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <tuple>
#include <string_view>
#include <utility>

#include "models/logs/document_text.hpp"

namespace quoravin::services::logs {

namespace {

using models::logs::Chunk;
using models::logs::ChunkPtr;
using TimedKey = std::pair<std::string_view, std::int64_t>;

// Each step can be undone, so different inputs give different results. Mixing first makes it
// unlikely that differences cancel out once the results are added up.
std::uint64_t spread(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// The keys of the state by the range (by least time) that holds each: the first range holds
// the keys below it too. None without ranges.
template <class Range>
std::vector<std::vector<std::size_t>> part_keys(const std::vector<TimedKey>& keys,
                                                const std::vector<Range>& ranges) {
    std::vector<std::vector<std::size_t>> parts(ranges.size());
    if (ranges.empty()) return parts;
    for (std::size_t at = 0; at < keys.size(); ++at) {
        // The first range that begins after the key's time; the one before it holds the key. With
        // ranges from 0, 100 and 200, time 100 finds the third and lands in the second, and time
        // -5 stays in the first. The ranges must ascend by least.
        const auto after = std::upper_bound(
            ranges.begin(), ranges.end(), keys[at].second,
            [](std::int64_t time, const Range& range) { return time < range.least; });
        const auto index = after == ranges.begin() ? 0 : (after - ranges.begin()) - 1;
        parts[index].push_back(at);
    }
    return parts;
}

// The keys of the state with their times, and beside them their hashes.
std::vector<TimedKey> keys_of(const models::logs::ProducerIds& ids,
                              std::vector<std::uint64_t>& hashes) {
    std::vector<TimedKey> keys;
    keys.reserve(ids.size());
    hashes.clear();
    hashes.reserve(ids.size());
    ids.for_each_hashed([&](const std::string& key, std::int64_t time, std::uint64_t hash) {
        // A view, not a copy: it is good only while the string in the ids lives.
        keys.emplace_back(key, time);
        hashes.push_back(hash);
    });
    return keys;
}

// The number a piece's name ends in.
std::uint64_t number_of(const std::string& name) {
    std::uint64_t number = 0;
    for (std::size_t at = 1; at < name.size(); ++at) {
        // The first character is the kind, so e12 gives 12. A name with anything else in it gives
        // 0, which moves no counter.
        if (name[at] < '0' || name[at] > '9') return 0;
        number = number * 10 + static_cast<std::uint64_t>(name[at] - '0');
    }
    return number;
}

}  // namespace

// The sums wrap and do not depend on the order of the keys. Hash and time enter them by two
// different formulas, so a change that leaves one sum equal is unlikely to leave the other.
void Pieces::count(Producers& piece, std::uint64_t hash, std::int64_t time) {
    const auto bits = static_cast<std::uint64_t>(time);
    ++piece.count;
    piece.sum += spread(hash ^ bits);
    piece.mix += spread(hash + 0x9e3779b97f4a7c15ULL * (bits + 1));
}

// Both kinds draw on one counter, which a failed checkpoint does not turn back.
std::string Pieces::next_name(char kind) { return kind + std::to_string(next_++); }

models::logs::LogsState Pieces::load(const nlohmann::json& document,
                                     clients::catalog::SnapshotStore& store) {
    std::lock_guard lock(mutex_);
    chunks_.clear();
    written_bytes_.clear();
    producers_.clear();
    next_ = 1;
    const auto note = [&](const std::string& piece) {
        // New names begin past the highest number read: after e3 and p7 comes 8. Otherwise a
        // checkpoint could overwrite a piece that the stored document still names.
        next_ = std::max(next_, number_of(piece) + 1);
    };
    models::logs::PieceSource source;
    source.piece = [&](const std::string& piece) {
        note(piece);
        return store.load_piece(piece);
    };
    source.chunk = [&](const std::string& piece, std::size_t place, const ChunkPtr& chunk) {
        chunks_[chunk.get()] = Written{chunk, piece, place};
        written_bytes_[piece] += chunk->document_bytes;
    };
    source.producers = [&](const std::string& piece, std::int64_t least) {
        producers_.push_back(Producers{piece, least});
    };
    auto state = models::logs::load(document, source);
    std::sort(producers_.begin(), producers_.end(),
              [](const Producers& a, const Producers& b) { return a.least < b.least; });
    // What each piece holds, as the next checkpoint compares it.
    std::vector<std::uint64_t> hashes;
    const auto keys = keys_of(state.producer_ids, hashes);
    const auto parts = part_keys(keys, producers_);
    for (std::size_t range = 0; range < producers_.size(); ++range) {
        auto& piece = producers_[range];
        // Counted from the loaded state with the same parting as in checkpoint, so that an
        // unchanged range compares equal there and keeps its piece.
        for (const auto at : parts[range]) count(piece, hashes[at], keys[at].second);
    }
    return state;
}

std::uint64_t Pieces::checkpoint(const models::logs::LogsState& state,
                                 clients::catalog::SnapshotStore& store) {
    std::lock_guard lock(mutex_);
    if (!store.keeps_pieces()) {
        return store.save_text(
            [&](const clients::catalog::SnapshotStore::TextSink& sink) {
                models::logs::document_text(state, sink);
            });
    }
    std::uint64_t bytes = 0;

    // The chunks the state holds, in its order.
    std::vector<const ChunkPtr*> held;
    for (const auto& [region, groups] : state.regions) {
        for (const auto& [name, group] : groups) {
            for (const auto& [stream_name, stream] : group->streams) {
                for (const auto& chunk : stream->chunks) held.push_back(&chunk);
            }
        }
    }
    const auto written = [&](const Chunk* chunk) -> const Written* {
        const auto found = chunks_.find(chunk);
        // Once a chunk is freed its address may belong to another one, which has to count as
        // unwritten.
        if (found == chunks_.end() || found->second.chunk.expired()) return nullptr;
        return &found->second;
    };
    // A piece that less than half of what it holds still uses is written again.
    std::map<std::string, std::uint64_t> used;
    for (const auto* chunk : held) {
        if (const auto* where = written(chunk->get())) used[where->piece] += (*chunk)->document_bytes;
    }
    std::set<std::string> sparse;
    for (const auto& [piece, bytes_used] : used) {
        // Of a piece of 8 MB, 3 MB in use gives 6 < 8 and those chunks are written anew; 4 MB
        // gives 8 < 8 and the piece stays. A piece with nothing in use does not appear here and
        // simply goes unnamed.
        if (bytes_used * 2 < written_bytes_.at(piece)) sparse.insert(piece);
    }
    std::unordered_map<const Chunk*, Written> next_chunks;
    std::map<std::string, std::uint64_t> next_bytes;
    std::vector<const ChunkPtr*> batch;
    std::uint64_t batch_bytes = 0;
    const auto write_batch = [&] {
        if (batch.empty()) return;
        const auto piece = next_name('e');
        std::vector<const Chunk*> chunks;
        chunks.reserve(batch.size());
        for (const auto* chunk : batch) chunks.push_back(chunk->get());
        bytes += store.save_piece(piece, [&](const clients::catalog::SnapshotStore::TextSink& sink) {
            models::logs::chunks_text(chunks, sink);
        });
        for (std::size_t place = 0; place < batch.size(); ++place) {
            next_chunks[batch[place]->get()] = Written{*batch[place], piece, place};
        }
        next_bytes[piece] = batch_bytes;
        batch.clear();
        batch_bytes = 0;
    };
    for (const auto* chunk : held) {
        const Chunk* raw = chunk->get();
        if (next_chunks.contains(raw)) continue;  // held twice
        const auto* where = written(raw);
        if (where != nullptr && !sparse.contains(where->piece)) {
            next_chunks[raw] = *where;
            // The full size rather than the part in use, so that later checkpoints still measure
            // use against what the piece holds.
            next_bytes[where->piece] = written_bytes_.at(where->piece);
            continue;
        }
        // The empty entry marks the chunk as taken, so a second stream holding it does not batch
        // it again; write_batch puts the real place here.
        next_chunks[raw] = Written{};  // in the batch
        batch.push_back(chunk);
        batch_bytes += (*chunk)->document_bytes;
        // Checked after adding, so a piece can run past piece_bytes by part of its last chunk.
        if (batch_bytes >= piece_bytes) write_batch();
    }
    write_batch();

    // The producer keys by the ranges of the pieces written before (one covering every time
    // when there were none); a range whose keys changed is written again, parted in two or more
    // when it grew past twice a piece, and left out when it holds none.
    std::vector<std::uint64_t> hashes;
    const auto keys = keys_of(state.producer_ids, hashes);
    std::vector<Producers> ranges = producers_;
    // The empty name fails the unchanged test below, so this range is written whenever it holds a
    // key.
    if (ranges.empty()) ranges.push_back(Producers{"", std::numeric_limits<std::int64_t>::min()});
    const auto parts = part_keys(keys, ranges);
    std::vector<Producers> next_producers;
    const auto add = [&](Producers& piece, std::size_t at) {
        count(piece, hashes[at], keys[at].second);
    };
    for (std::size_t range = 0; range < ranges.size(); ++range) {
        Producers now{ranges[range].piece, ranges[range].least};
        for (const auto at : parts[range]) add(now, at);
        const auto& before = ranges[range];
        if (!before.piece.empty() && now.count == before.count && now.sum == before.sum &&
            now.mix == before.mix) {
            next_producers.push_back(before);
            continue;
        }
        // With the range gone, later keys of its times fall to the range before it, or to the new
        // first one.
        if (now.count == 0) continue;
        // The range's keys, by time and then key.
        std::vector<std::size_t> members(parts[range]);
        std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
            return std::tie(keys[a].second, keys[a].first) < std::tie(keys[b].second, keys[b].first);
        });
        const auto time_of = [&](std::size_t place) { return keys[members[place]].second; };
        const bool parted = members.size() > 2 * producer_keys;
        std::size_t begin = 0;
        while (begin < members.size()) {
            std::size_t end = members.size();
            // Without equal times, 3000 keys give a piece of 1024 and then one of the remaining
            // 1976. Cutting only while more than 2048 are left avoids a tiny last piece.
            if (parted && members.size() - begin > 2 * producer_keys) {
                end = begin + producer_keys;
                // Keys of one time stay in one piece.
                while (end < members.size() && time_of(end) == time_of(end - 1)) ++end;
            }
            // The first piece keeps the old start, so the range still covers times before its
            // first key. The others start at their first key's time, so the starts keep ascending.
            Producers piece{next_name('p'), begin == 0 ? before.least : time_of(begin)};
            std::vector<TimedKey> part;
            part.reserve(end - begin);
            for (auto place = begin; place < end; ++place) {
                part.push_back(keys[members[place]]);
                add(piece, members[place]);
            }
            bytes += store.save_piece(piece.piece,
                                      [&](const clients::catalog::SnapshotStore::TextSink& sink) {
                                          models::logs::producers_text(part, sink);
                                      });
            next_producers.push_back(std::move(piece));
            begin = end;
        }
    }

    // The document naming them, and then the pieces it no longer names go.
    models::logs::DocumentPieces pieces;
    pieces.chunk = [&](const Chunk& chunk) {
        // The loop over held entered each chunk of the state, so at() finds it. The view points
        // into next_chunks, which must not change until the document is saved.
        const auto& where = next_chunks.at(&chunk);
        return std::pair<std::string_view, std::size_t>(where.piece, where.place);
    };
    for (const auto& piece : next_producers) pieces.producers.emplace_back(piece.piece, piece.least);
    bytes += store.save_text([&](const clients::catalog::SnapshotStore::TextSink& sink) {
        models::logs::document_text(state, sink, pieces);
    });
    chunks_ = std::move(next_chunks);
    written_bytes_ = std::move(next_bytes);
    producers_ = std::move(next_producers);
    std::set<std::string> named;
    for (const auto& [piece, held_bytes] : written_bytes_) named.insert(piece);
    for (const auto& piece : producers_) named.insert(piece.piece);
    try {
        // Asking the store also finds pieces left by a checkpoint that failed before its document.
        // Errors here are only logged, because the new document is already saved.
        for (const auto& piece : store.piece_names()) {
            if (!named.contains(piece)) store.remove_piece(piece);
        }
    } catch (const std::exception& error) {
        // The next checkpoint removes them.
        spdlog::warn("CloudWatch Logs checkpoint left unused pieces: {}", error.what());
    }
    return bytes;
}

}  // namespace quoravin::services::logs
