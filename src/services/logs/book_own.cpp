// The index of the emulator's own chunks by least order, which the storage bound takes its
// evictions from without collecting every chunk it holds.
#include <algorithm>

#include "services/logs/book.hpp"

namespace quoravin::services::logs {

using models::logs::Chunk;
using models::logs::ChunkPtr;

namespace {

// The group in `state` when it is one of the emulator's own, else null; `region_key` and
// `group_key` receive the state's own copies of the names.
const models::logs::LogGroup* own_group(const LogsState& state, const Key& key,
                                        const std::string** region_key = nullptr,
                                        const std::string** group_key = nullptr) {
    const auto region = state.regions.find(key.first);
    if (region == state.regions.end()) return nullptr;
    const auto found = region->second.find(key.second);
    if (found == region->second.end()) return nullptr;
    if (!found->second->settings.name.starts_with(own_group_prefix)) return nullptr;
    if (region_key != nullptr) *region_key = &region->first;
    if (group_key != nullptr) *group_key = &found->first;
    return found->second.get();
}

// Calls `removed(chunk)` for the chunks of `before` that `after` no longer holds and
// `added(chunk)` for those it holds anew (a chunk may be named on both sides, when it moved).
// Appends, evictions and merges change a few chunks at the ends or in one place, and the walk
// follows those: runs that both hold are passed over by comparing pointers.
template <class Removed, class Added>
void chunk_difference(const std::vector<ChunkPtr>& before, const std::vector<ChunkPtr>& after,
                      Removed removed, Added added) {
    std::size_t i = 0, j = 0, old_end = before.size(), new_end = after.size();
    for (;;) {
        while (i < old_end && j < new_end && before[i] == after[j]) ++i, ++j;
        while (old_end > i && new_end > j && before[old_end - 1] == after[new_end - 1]) {
            --old_end, --new_end;
        }
        if (i == old_end || j == new_end) break;
        // Realigned on one of the next few chunks of `after` that `before` holds further on:
        // an eviction drops whole chunks and cuts at most one.
        bool aligned = false;
        for (std::size_t next = j; next < std::min(new_end, j + 3) && !aligned; ++next) {
            for (std::size_t k = i; k < old_end; ++k) {
                if (before[k] != after[next]) continue;
                for (; i < k; ++i) removed(before[i].get());
                for (; j < next; ++j) added(after[j].get());
                aligned = true;
                break;
            }
        }
        if (!aligned) break;
    }
    for (; i < old_end; ++i) removed(before[i].get());
    for (; j < new_end; ++j) added(after[j].get());
}

const std::vector<ChunkPtr> no_chunks;

}  // namespace

void Book::own_difference(const State& state, const Key& key,
                          std::vector<const Chunk*>& removed, std::vector<OwnChunk>& added) const {
    const std::string* region = nullptr;
    const std::string* name = nullptr;
    const auto* group = own_group(state, key, &region, &name);
    const auto add = [&](const Chunk* chunk, const std::string* in_region,
                         const std::string* in_group, const std::string* in_stream) {
        added.push_back({chunk->min_order, chunk->max_order, chunk->document_bytes,
                         chunk->lasting_bytes, chunk, in_region, in_group, in_stream});
    };
    // The streams indexed, against what the group holds now.
    const Location first{key.first, key.second, ""};
    for (auto at = own_streams_.lower_bound(first); at != own_streams_.end() &&
                                                    at->first.region == key.first &&
                                                    at->first.group == key.second;
         ++at) {
        const models::logs::StreamPtr* now = nullptr;
        if (group != nullptr) {
            if (const auto found = group->streams.find(at->first.stream);
                found != group->streams.end()) {
                now = &found->second;
            }
        }
        if (now != nullptr && *now == at->second) continue;
        chunk_difference(
            at->second->chunks, now != nullptr ? (*now)->chunks : no_chunks,
            [&](const Chunk* chunk) { removed.push_back(chunk); },
            [&](const Chunk* chunk) {
                add(chunk, &at->first.region, &at->first.group, &at->first.stream);
            });
    }
    if (group == nullptr) return;
    // The streams not indexed yet.
    for (const auto& [stream_name, stream] : group->streams) {
        if (stream->chunks.empty() ||
            own_streams_.contains(Location{key.first, key.second, stream_name})) {
            continue;
        }
        for (const auto& chunk : stream->chunks) add(chunk.get(), region, name, &stream_name);
    }
}

void Book::index_own(const State& state, const Key& key) {
    std::vector<const Chunk*> removed;
    std::vector<OwnChunk> added;
    own_difference(state, key, removed, added);
    if (removed.empty() && added.empty()) return;
    for (const auto* chunk : removed) {
        const auto found = own_chunks_.find(chunk->min_order);
        if (found == own_chunks_.end() || found->second.chunk != chunk) continue;
        own_bytes_ -= found->second.bytes;
        own_lasting_ -= found->second.lasting;
        own_chunks_.erase(found);
    }
    // The index keeps the streams as they are now: it names their locations and keeps their
    // chunks alive.
    const auto* group = own_group(state, key);
    const Location first{key.first, key.second, ""};
    for (auto at = own_streams_.lower_bound(first); at != own_streams_.end() &&
                                                    at->first.region == key.first &&
                                                    at->first.group == key.second;) {
        const models::logs::StreamPtr* now = nullptr;
        if (group != nullptr) {
            if (const auto found = group->streams.find(at->first.stream);
                found != group->streams.end() && !found->second->chunks.empty()) {
                now = &found->second;
            }
        }
        if (now == nullptr) {
            at = own_streams_.erase(at);
            continue;
        }
        at->second = *now;
        ++at;
    }
    for (auto chunk : added) {
        Location where{*chunk.region, *chunk.group, *chunk.stream};
        auto stream = own_streams_.find(where);
        if (stream == own_streams_.end()) {
            const auto& now = group->streams.at(where.stream);
            stream = own_streams_.emplace(std::move(where), now).first;
        }
        chunk.region = &stream->first.region;
        chunk.group = &stream->first.group;
        chunk.stream = &stream->first.stream;
        auto& slot = own_chunks_[chunk.min_order];
        own_bytes_ -= slot.bytes;
        own_lasting_ -= slot.lasting;
        slot = chunk;
        own_bytes_ += chunk.bytes;
        own_lasting_ += chunk.lasting;
    }
}

std::vector<Book::OwnChunk> Book::indexed_own_chunks() const {
    std::vector<OwnChunk> out;
    out.reserve(own_chunks_.size());
    for (const auto& [order, chunk] : own_chunks_) out.push_back(chunk);
    return out;
}

}  // namespace quoravin::services::logs
