// BodyLog: the small blobs of a disk store, kept as records appended to segment files under the
// store's ".bodies" directory instead of a file each. Concurrent writers append to the current
// segment and share one fdatasync of it (a group commit); a write returns once its record is
// durable. A record names its key and carries its length and checksums, so that the index
// key → (segment, offset, length) is rebuilt from each sealed segment's index file (written in
// the background once the segment is sealed and synced) or else from the records' headers, never
// reading a body. Opening only lists the segments; the index is built by `load`, or by the first
// call that needs it, so that a start does not wait for it.
// Removal appends a record that names the removed record's place; a segment whose live bytes fall
// under half of its size is copied forward and deleted in the background. Safe to use from many
// threads; owned by its DiskObjects.
//
// Segment files are named by a 16-digit hexadecimal number, in the order they were started. A
// record is a 40-byte header (little-endian):
//   magic "QLB1" | kind (1 body, 2 removal) | 3 zero bytes | key length (4) | body length (4) |
//   removed segment (8) | removed offset (8) | body CRC-32 (4) | CRC-32 of the header before it
//   and the key (4)
// followed by the key and, for a body, its bytes. A header that does not check where records
// that check follow it, or at the head of a record at the segment's end whose bytes are all
// there (a crash leaves a header that checks, or zeros where its writes did not reach), is
// damage: the records after it are read, the stretch is logged with its segment and offset, and
// the segment keeps its bytes (no index file, no compaction) so that every opening finds it
// again; the keys it may hold are not known to be missing (`damage`). Any other such header ends
// the segment's records (a write cut short by a crash). A body whose checksum does not match is
// never served.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clients/objects/object_store.hpp"
#include "clients/objects/sync_group.hpp"
#include "clients/unique_fd.hpp"

namespace quoravin::clients::objects {

class BodyLog {
public:
    struct Segment;
    // Where a live body is: its segment (kept open while anyone reads it) and its record.
    struct Entry {
        std::shared_ptr<Segment> segment;
        std::uint64_t offset = 0;  // of the record's header
        std::uint32_t key_length = 0;
        std::uint32_t length = 0;
        std::uint32_t crc = 0;
        // Written by an earlier opening of the store (see `stale`).
        bool before_open = false;
    };

    // Opens (creating when missing) the log under `root`/.bodies and lists its segments.
    // `segment_limit` is the size past which a segment is sealed and a new one started.
    BodyLog(int root_fd, std::filesystem::path root, std::uint64_t segment_limit);
    // Builds the index from the segments' index files or records' headers, once; every other
    // call waits for it (and builds it when nobody has). Throws the storage failure of a segment
    // it cannot read; the next call tries again.
    void load() const;
    ~BodyLog();
    BodyLog(const BodyLog&) = delete;
    BodyLog& operator=(const BodyLog&) = delete;

    // Appends `body` under `key` and returns once the record is durable. Refused (a storage
    // failure) when the log holds the key. `before_sync` runs between the append and the sync;
    // when it throws, or the sync fails, the record is withdrawn and the error passes on.
    void put(std::string_view key, std::string_view body,
             const std::function<void()>& before_sync);
    std::optional<Entry> find(std::string_view key) const;
    bool contains(std::string_view key) const;
    // The whole body of `entry`; a storage failure when its checksum does not match.
    std::string read(const Entry& entry) const;
    // Removes `key` (when `only` is given, only while the key still has its body) and returns
    // once the removal is durable; false when there was nothing to remove.
    bool remove(std::string_view key, const Entry* only = nullptr);
    // Where the log found damage (see above), for logs: the first damaged segment and its
    // stretches; none when every segment read so far is whole. A key the log does not hold may
    // be in such a stretch.
    std::optional<std::string> damage() const;
    // The keys written before the store opened that `live` does not hold, with their records.
    std::vector<std::pair<std::string, Entry>> stale(const LiveKeys& live) const;

    // For tests: waits until no segment is waiting to be compacted, and lists the segment files.
    void settle();
    std::vector<std::string> segment_names() const;

    // Bytes [from, to) of a segment that hold no record that checks.
    struct Stretch {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
    };

    struct Segment {
        std::uint64_t id = 0;
        UniqueFd fd;
        std::filesystem::path path;
        std::uint64_t size = 0;  // bytes in the file (appended, or found on opening)
        std::uint64_t live = 0;  // bytes of the records of live bodies
        bool sealed = false;     // no more appends
        // Found by a scan: the segment is kept as it is (under `mutex_`).
        std::vector<Stretch> damaged;
    };

    // A record as its header describes it.
    struct Record {
        std::uint8_t kind = 0;
        std::string key;
        std::uint32_t length = 0;
        std::uint64_t target_segment = 0;
        std::uint64_t target_offset = 0;
        std::uint32_t crc = 0;
        std::uint64_t size() const { return 40 + key.size() + length; }
    };

private:
    // Rebuilding the index on opening: from a sealed segment's index file when it checks (see
    // `write_index`), else from the segment's headers.
    void build_index();
    bool read_index(Segment& segment);
    void scan(Segment& segment);
    // The records of a sealed segment in order, for its index or its compaction; none when it
    // has damage, which is noted (the segment is then neither indexed nor compacted).
    std::optional<std::vector<std::pair<Record, std::uint64_t>>> whole_records(Segment& segment);
    // Notes what a scan of `segment` found damaged, and logs it; under `mutex_`.
    void note_damage_locked(Segment& segment, std::vector<Stretch> damaged);
    void apply(Segment& segment, const Record& record, std::uint64_t offset);
    // Writes the index of a sealed segment, once the segment is synced.
    void write_index(const std::shared_ptr<Segment>& segment);
    // Appends one record to the current segment under `mutex_`; answers its offset.
    std::uint64_t append_locked(std::string_view record, std::shared_ptr<Segment>& into);
    std::shared_ptr<Segment> start_segment_locked();
    void sync_dirty();
    void sync_directory();
    void consider_locked(const std::shared_ptr<Segment>& segment);
    void compact_loop(std::stop_token stop);
    void compact(const std::shared_ptr<Segment>& segment);

    int root_fd_;
    std::filesystem::path directory_;
    UniqueFd directory_fd_;
    const std::uint64_t segment_limit_;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> index_;
    std::map<std::uint64_t, std::shared_ptr<Segment>> segments_;
    std::shared_ptr<Segment> active_;
    std::uint64_t next_id_ = 1;
    std::vector<std::shared_ptr<Segment>> dirty_;  // appended to since the last sync began
    SyncGroup sync_;

    // Sealed segments waiting to be compacted, and whether one is being compacted.
    std::deque<std::shared_ptr<Segment>> queue_;
    std::vector<std::shared_ptr<Segment>> unindexed_;  // sealed segments without an index file
    // The index files found on opening, until `load` reads them.
    std::set<std::string> index_files_;
    mutable std::once_flag loaded_;
    std::set<std::uint64_t> queued_;
    bool compacting_ = false;
    std::condition_variable_any queue_changed_;
    std::jthread compactor_;  // last, so that it stops before the rest goes
};

}  // namespace quoravin::clients::objects
