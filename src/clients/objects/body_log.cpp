#include "clients/objects/body_log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "clients/objects/file_reads.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"

namespace quoravin::clients::objects {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDirectoryName = ".bodies";
constexpr std::string_view kMagic = "QLB1";
constexpr std::size_t kHeaderSize = 40;
constexpr std::uint8_t kBody = 1;
constexpr std::uint8_t kRemoval = 2;
// Keys are short blob names; a header naming a longer one is not a record of this store.
constexpr std::uint32_t kMaxKey = 1024;
// Headers are read with room for a key of this size, so that most take one read.
constexpr std::size_t kHeaderRead = kHeaderSize + 128;

AwsError log_failure(std::string_view step, const fs::path& path, int error) {
    spdlog::warn("object store: {} {}: {}", step, path.string(), std::strerror(error));
    return storage_failure();
}

[[noreturn]] void log_fail(std::string_view step, const fs::path& path) {
    throw log_failure(step, path, errno);
}

std::uint32_t crc_of(std::string_view bytes, std::uint32_t crc = 0) {
    // zlib counts its input in 32 bits; keys and small bodies stay far below that.
    return static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
                                              static_cast<uInt>(bytes.size())));
}

void put_u32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}
void put_u64(char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(value >> (8 * i));
}
std::uint32_t get_u32(const char* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(at[i])} << (8 * i);
    return value;
}
std::uint64_t get_u64(const char* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    return value;
}

using Record = BodyLog::Record;

std::string encode(std::uint8_t kind, std::string_view key, std::string_view body,
                   std::uint64_t target_segment, std::uint64_t target_offset) {
    std::string bytes(kHeaderSize + key.size() + body.size(), '\0');
    char* at = bytes.data();
    std::memcpy(at, kMagic.data(), 4);
    at[4] = static_cast<char>(kind);
    put_u32(at + 8, static_cast<std::uint32_t>(key.size()));
    put_u32(at + 12, static_cast<std::uint32_t>(body.size()));
    put_u64(at + 16, target_segment);
    put_u64(at + 24, target_offset);
    put_u32(at + 32, crc_of(body));
    std::memcpy(at + kHeaderSize, key.data(), key.size());
    put_u32(at + 36, crc_of(key, crc_of(std::string_view(at, 36))));
    // An empty body may have no bytes to point at.
    if (!body.empty()) std::memcpy(at + kHeaderSize + key.size(), body.data(), body.size());
    return bytes;
}

std::size_t pread_full(int fd, char* data, std::size_t size, std::uint64_t offset,
                       const fs::path& path) {
    const auto done = pread_up_to(fd, data, size, offset);
    if (!done) log_fail("reading", path);
    return *done;
}

// The record whose header is at `offset` of a segment of `size` bytes (at least a header's
// worth), read into `buffer`: none unless the header checks and the whole record fits.
std::optional<Record> record_at(int fd, std::uint64_t size, std::uint64_t offset,
                                const fs::path& path, std::string& buffer) {
    buffer.resize(kHeaderRead);
    std::size_t got = pread_full(fd, buffer.data(), kHeaderRead, offset, path);
    if (got < kHeaderSize) return std::nullopt;
    const char* at = buffer.data();
    if (std::string_view(at, 4) != kMagic) return std::nullopt;
    Record record;
    record.kind = static_cast<std::uint8_t>(at[4]);
    if ((record.kind != kBody && record.kind != kRemoval) || at[5] || at[6] || at[7]) {
        return std::nullopt;
    }
    const std::uint32_t key_length = get_u32(at + 8);
    record.length = get_u32(at + 12);
    record.target_segment = get_u64(at + 16);
    record.target_offset = get_u64(at + 24);
    record.crc = get_u32(at + 32);
    const std::uint32_t header_crc = get_u32(at + 36);
    if (key_length == 0 || key_length > kMaxKey) return std::nullopt;
    if (kHeaderSize + key_length > got) {
        buffer.resize(kHeaderSize + key_length);
        got = pread_full(fd, buffer.data(), buffer.size(), offset, path);
        if (got < buffer.size()) return std::nullopt;
        at = buffer.data();
    }
    record.key.assign(at + kHeaderSize, key_length);
    if (crc_of(record.key, crc_of(std::string_view(at, 36))) != header_crc) return std::nullopt;
    if (!valid_key(record.key)) return std::nullopt;
    if (record.kind == kRemoval && record.length != 0) return std::nullopt;
    if (record.size() > size - offset) return std::nullopt;
    return record;
}

// The offset of the first record after `from` whose header checks, if any: candidates are the
// places of the magic, read a window at a time (windows overlap by the magic's length less one).
std::optional<std::uint64_t> next_record(int fd, std::uint64_t size, std::uint64_t from,
                                         const fs::path& path, std::string& buffer) {
    constexpr std::size_t kWindow = std::size_t{64} << 10;
    std::string window(kWindow, '\0');
    std::uint64_t base = from;
    while (size - base >= kHeaderSize) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - base));
        const std::size_t got = pread_full(fd, window.data(), want, base, path);
        const std::string_view seen(window.data(), got);
        for (std::size_t at = seen.find(kMagic); at != std::string_view::npos;
             at = seen.find(kMagic, at + 1)) {
            const std::uint64_t candidate = base + at;
            if (size - candidate < kHeaderSize) return std::nullopt;
            if (record_at(fd, size, candidate, path, buffer)) return candidate;
        }
        if (got < want || got < kMagic.size()) return std::nullopt;
        base += got - (kMagic.size() - 1);
    }
    return std::nullopt;
}

// Whether the bytes from `offset` to the segment's end hold a record whose header was changed
// rather than a write cut short. A cut leaves fewer bytes than a header and its key, or a header
// that checks, or zeros where the sectors written last did not reach (a key never holds one); so
// a header that does not check, whose key is there without zeros, is damage when its magic holds
// or the lengths it gives span exactly what is there.
bool damaged_tail(int fd, std::uint64_t size, std::uint64_t offset, const fs::path& path) {
    if (size - offset < kHeaderSize) return false;
    char header[kHeaderSize];
    if (pread_full(fd, header, kHeaderSize, offset, path) != kHeaderSize) return false;
    const std::uint32_t key_length = get_u32(header + 8);
    if (key_length == 0 || key_length > kMaxKey || size - offset < kHeaderSize + key_length) {
        return false;
    }
    const bool spans =
        kHeaderSize + std::uint64_t{key_length} + get_u32(header + 12) == size - offset;
    if (std::string_view(header, 4) != kMagic && !spans) return false;
    std::string key(key_length, '\0');
    if (pread_full(fd, key.data(), key_length, offset + kHeaderSize, path) != key_length) {
        return false;
    }
    if (key.find('\0') != std::string::npos) return false;
    return crc_of(key, crc_of(std::string_view(header, 36))) != get_u32(header + 36);
}

// Calls `visit` with each record of the first `size` bytes of a segment and its offset, reading
// headers and keys only. A header that does not check is damage when a record that checks
// follows it (the scan goes on there) or when it heads a changed record at the end
// (`damaged_tail`); otherwise it is a write cut short, and ends the records. Answers the damaged stretches.
std::vector<BodyLog::Stretch> visit_records(
    int fd, std::uint64_t size, const fs::path& path,
    const std::function<void(const Record&, std::uint64_t)>& visit) {
    std::vector<BodyLog::Stretch> damaged;
    std::string buffer;
    std::uint64_t offset = 0;
    while (offset < size) {
        if (size - offset >= kHeaderSize) {
            if (auto record = record_at(fd, size, offset, path, buffer)) {
                visit(*record, offset);
                offset += record->size();
                continue;
            }
        }
        if (const auto next = next_record(fd, size, offset + 1, path, buffer)) {
            damaged.push_back({offset, *next});
            offset = *next;
            continue;
        }
        if (damaged_tail(fd, size, offset, path)) damaged.push_back({offset, size});
        break;
    }
    return damaged;
}

// The damaged stretches of `segment` for logs: "<path> at offset N (M bytes)", comma-separated.
std::string describe(const fs::path& path, const std::vector<BodyLog::Stretch>& damaged) {
    std::string text;
    for (const auto& stretch : damaged) {
        if (!text.empty()) text += ", ";
        text += path.string() + " at offset " + std::to_string(stretch.from) + " (" +
                std::to_string(stretch.to - stretch.from) + " bytes)";
    }
    return text;
}

std::string segment_name(std::uint64_t id) { return models::hex::number(id, 16); }

std::optional<std::uint64_t> segment_id(std::string_view name) {
    if (name.size() != 16) return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : name) {
        // Segment names are written in lower case only.
        const int digit = c >= 'A' && c <= 'F' ? -1 : models::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        id = (id << 4) | static_cast<std::uint64_t>(digit);
    }
    if (id == 0) return std::nullopt;
    return id;
}

// A sealed segment's index: for each record its offset (8), kind (1), key length (4), body
// length (4), removed segment (8) and offset (8), body CRC-32 (4) and key; then "QLI1", the
// segment's number (8) and size (8), the record count (8) and the CRC-32 of all before it (4).
constexpr std::string_view kIndexMagic = "QLI1";
constexpr std::string_view kIndexSuffix = ".idx";
constexpr std::size_t kIndexEntry = 45;
constexpr std::size_t kIndexTrailer = 32;

std::string encode_index(const std::vector<std::pair<Record, std::uint64_t>>& records,
                         std::uint64_t segment_id, std::uint64_t segment_size) {
    std::string bytes;
    for (const auto& [record, offset] : records) {
        char entry[kIndexEntry];
        put_u64(entry, offset);
        entry[8] = static_cast<char>(record.kind);
        put_u32(entry + 9, static_cast<std::uint32_t>(record.key.size()));
        put_u32(entry + 13, record.length);
        put_u64(entry + 17, record.target_segment);
        put_u64(entry + 25, record.target_offset);
        put_u32(entry + 33, record.crc);
        put_u64(entry + 37, 0);
        bytes.append(entry, kIndexEntry);
        bytes += record.key;
    }
    char trailer[kIndexTrailer];
    std::memcpy(trailer, kIndexMagic.data(), 4);
    put_u64(trailer + 4, segment_id);
    put_u64(trailer + 12, segment_size);
    put_u64(trailer + 20, records.size());
    bytes.append(trailer, 28);
    char crc[4];
    put_u32(crc, crc_of(bytes));
    bytes.append(crc, 4);
    return bytes;
}

// The records an index lists, when it checks and describes a segment of `segment_size` bytes.
std::optional<std::vector<std::pair<Record, std::uint64_t>>> decode_index(
    std::string_view bytes, std::uint64_t segment_id, std::uint64_t segment_size) {
    if (bytes.size() < kIndexTrailer) return std::nullopt;
    const char* trailer = bytes.data() + bytes.size() - kIndexTrailer;
    if (std::string_view(trailer, 4) != kIndexMagic || get_u64(trailer + 4) != segment_id ||
        get_u64(trailer + 12) != segment_size ||
        crc_of(bytes.substr(0, bytes.size() - 4)) != get_u32(trailer + 28)) {
        return std::nullopt;
    }
    const std::uint64_t count = get_u64(trailer + 20);
    std::vector<std::pair<Record, std::uint64_t>> records;
    std::size_t at = 0;
    const std::size_t end = bytes.size() - kIndexTrailer;
    std::uint64_t next = 0;  // records follow each other from the segment's start
    while (at < end) {
        if (end - at < kIndexEntry) return std::nullopt;
        const char* entry = bytes.data() + at;
        Record record;
        const std::uint64_t offset = get_u64(entry);
        record.kind = static_cast<std::uint8_t>(entry[8]);
        const std::uint32_t key_length = get_u32(entry + 9);
        record.length = get_u32(entry + 13);
        record.target_segment = get_u64(entry + 17);
        record.target_offset = get_u64(entry + 25);
        record.crc = get_u32(entry + 33);
        at += kIndexEntry;
        if (key_length > end - at || offset != next) return std::nullopt;
        record.key.assign(bytes.data() + at, key_length);
        at += key_length;
        if (!valid_key(record.key) || (record.kind != kBody && record.kind != kRemoval)) {
            return std::nullopt;
        }
        next = offset + record.size();
        if (next > segment_size) return std::nullopt;
        records.emplace_back(std::move(record), offset);
    }
    if (records.size() != count) return std::nullopt;
    return records;
}

std::uint64_t record_size(const BodyLog::Entry& entry) {
    return kHeaderSize + entry.key_length + entry.length;
}

}  // namespace

BodyLog::BodyLog(int root_fd, fs::path root, std::uint64_t segment_limit)
    : root_fd_(root_fd), directory_(root / kDirectoryName), segment_limit_(segment_limit),
      sync_([this] { sync_dirty(); }) {
    const std::string name(kDirectoryName);
    if (::mkdirat(root_fd_, name.c_str(), 0700) == 0) {
        if (::fsync(root_fd_) != 0) log_fail("syncing directory", root);
    } else if (errno != EEXIST) {
        log_fail("creating", directory_);
    }
    directory_fd_ = UniqueFd(
        ::openat(root_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory_fd_) log_fail("opening", directory_);

    std::vector<std::uint64_t> ids;
    std::set<std::string> indexes;  // segments with an index file
    {
        DIR* dir = ::fdopendir(::dup(directory_fd_.get()));
        if (dir == nullptr) log_fail("listing", directory_);
        const int error = visit_entries(dir, [&](std::string_view entry_name) {
            if (auto id = segment_id(entry_name)) {
                ids.push_back(*id);
            } else if (entry_name.size() == 24 && entry_name.ends_with(".idx.tmp")) {
                // An index being written when the process stopped.
                ::unlinkat(directory_fd_.get(), std::string(entry_name).c_str(), 0);
            } else if (entry_name.ends_with(kIndexSuffix) &&
                       segment_id(entry_name.substr(0, entry_name.size() - kIndexSuffix.size()))) {
                indexes.insert(std::string(entry_name.substr(0, 16)));
            } else {
                spdlog::warn("object store: ignoring {} in {}", entry_name, directory_.string());
            }
            return true;
        });
        if (error != 0) throw log_failure("listing", directory_, error);
    }
    std::sort(ids.begin(), ids.end());
    for (const std::uint64_t id : ids) {
        auto segment = std::make_shared<Segment>();
        segment->id = id;
        segment->path = directory_ / segment_name(id);
        segment->fd = UniqueFd(::openat(directory_fd_.get(), segment_name(id).c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!segment->fd) log_fail("opening", segment->path);
        struct stat status;
        if (::fstat(segment->fd.get(), &status) != 0) log_fail("inspecting", segment->path);
        if (!S_ISREG(status.st_mode)) throw log_failure("expecting a regular file", segment->path, EINVAL);
        segment->size = static_cast<std::uint64_t>(status.st_size);
        segment->sealed = true;  // a new opening never appends to an old segment
        segments_.emplace(id, segment);
        next_id_ = id + 1;
    }
    index_files_ = std::move(indexes);
}

void BodyLog::load() const {
    // Every caller but the first waits here until the index is built; a failed build is tried
    // again by the next caller.
    std::call_once(loaded_, [this] { const_cast<BodyLog*>(this)->build_index(); });
}

void BodyLog::build_index() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, segment] : segments_) {
        const bool indexed = index_files_.erase(segment_name(id)) > 0 && read_index(*segment);
        if (!indexed) {
            scan(*segment);
            // A damaged segment gets no index, which would hide the damage from the next opening.
            if (segment->damaged.empty()) unindexed_.push_back(segment);
        }
    }
    // Indexes whose segment went (compaction deletes the index first, so these are rare).
    for (const auto& name : index_files_) {
        ::unlinkat(directory_fd_.get(), (name + std::string(kIndexSuffix)).c_str(), 0);
    }
    index_files_.clear();
    for (const auto& [id, segment] : segments_) consider_locked(segment);
    if (!unindexed_.empty()) queue_changed_.notify_all();
    compactor_ = std::jthread([this](std::stop_token stop) { compact_loop(stop); });
}

BodyLog::~BodyLog() {
    compactor_.request_stop();
    if (compactor_.joinable()) compactor_.join();
}

bool BodyLog::read_index(Segment& segment) {
    const std::string name = segment_name(segment.id) + std::string(kIndexSuffix);
    UniqueFd fd(::openat(directory_fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (pread_full(fd.get(), bytes.data(), bytes.size(), 0, directory_ / name) != bytes.size()) {
        return false;
    }
    const auto records = decode_index(bytes, segment.id, segment.size);
    if (!records) {
        spdlog::warn("object store: the index {} does not check; reading its segment", name);
        return false;
    }
    for (const auto& [record, offset] : *records) apply(segment, record, offset);
    return true;
}

void BodyLog::write_index(const std::shared_ptr<Segment>& segment) {
    // Only what is durable is indexed: the segment is synced before its headers are read.
    if (::fdatasync(segment->fd.get()) != 0) log_fail("syncing", segment->path);
    const auto listed = whole_records(*segment);
    if (!listed) return;
    const auto& records = *listed;
    const std::string bytes = encode_index(records, segment->id, segment->size);
    const std::string name = segment_name(segment->id) + std::string(kIndexSuffix);
    const std::string staging = name + ".tmp";
    UniqueFd fd(::openat(directory_fd_.get(), staging.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) log_fail("creating", directory_ / staging);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            log_fail("writing", directory_ / staging);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) log_fail("syncing", directory_ / staging);
    fd.reset();
    if (::renameat(directory_fd_.get(), staging.c_str(), directory_fd_.get(), name.c_str()) != 0) {
        log_fail("naming", directory_ / name);
    }
    // The index only spares reading headers: a name lost in a crash means a scan, so the
    // directory is not synced for it.
}

void BodyLog::scan(Segment& segment) {
    auto damaged = visit_records(segment.fd.get(), segment.size, segment.path,
                                 [&](const Record& record, std::uint64_t offset) {
                                     apply(segment, record, offset);
                                 });
    if (!damaged.empty()) note_damage_locked(segment, std::move(damaged));
}

std::optional<std::vector<std::pair<BodyLog::Record, std::uint64_t>>> BodyLog::whole_records(
    Segment& segment) {
    std::vector<std::pair<Record, std::uint64_t>> records;
    auto damaged = visit_records(segment.fd.get(), segment.size, segment.path,
                                 [&](const Record& record, std::uint64_t offset) {
                                     records.emplace_back(record, offset);
                                 });
    if (damaged.empty()) return records;
    std::lock_guard lock(mutex_);
    note_damage_locked(segment, std::move(damaged));
    return std::nullopt;
}

void BodyLog::note_damage_locked(Segment& segment, std::vector<Stretch> damaged) {
    spdlog::error("object store: records of the body log do not check: {}; the records after "
                  "them are read, and the segment is kept as it is",
                  describe(segment.path, damaged));
    segment.damaged = std::move(damaged);
}

std::optional<std::string> BodyLog::damage() const {
    load();
    std::lock_guard lock(mutex_);
    for (const auto& [id, segment] : segments_) {
        if (!segment->damaged.empty()) return describe(segment->path, segment->damaged);
    }
    return std::nullopt;
}

void BodyLog::apply(Segment& segment, const Record& record, std::uint64_t offset) {
    const auto found = index_.find(record.key);
    if (record.kind == kBody) {
        if (found != index_.end()) found->second.segment->live -= record_size(found->second);
        Entry entry{segments_.at(segment.id), offset, static_cast<std::uint32_t>(record.key.size()),
                    record.length, record.crc, true};
        segment.live += record.size();
        index_.insert_or_assign(record.key, std::move(entry));
    } else if (found != index_.end() && found->second.segment->id == record.target_segment &&
               found->second.offset == record.target_offset) {
        found->second.segment->live -= record_size(found->second);
        index_.erase(found);
    }
}

std::shared_ptr<BodyLog::Segment> BodyLog::start_segment_locked() {
    auto segment = std::make_shared<Segment>();
    segment->id = next_id_++;
    const std::string name = segment_name(segment->id);
    segment->path = directory_ / name;
    segment->fd = UniqueFd(::openat(directory_fd_.get(), name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!segment->fd) log_fail("creating", segment->path);
    // The name is durable before any record in the file is acknowledged.
    sync_directory();
    segments_.emplace(segment->id, segment);
    return segment;
}

void BodyLog::sync_directory() {
    if (::fsync(directory_fd_.get()) != 0) log_fail("syncing directory", directory_);
}

std::uint64_t BodyLog::append_locked(std::string_view record, std::shared_ptr<Segment>& into) {
    if (!active_ || active_->sealed ||
        (active_->size > 0 && active_->size + record.size() > segment_limit_)) {
        const std::shared_ptr<Segment> previous = std::exchange(active_, start_segment_locked());
        if (previous) {
            previous->sealed = true;
            unindexed_.push_back(previous);
            queue_changed_.notify_all();
            consider_locked(previous);
        }
    }
    const std::uint64_t offset = active_->size;
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t n = ::pwrite(active_->fd.get(), record.data() + done, record.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            // What was written of the record stays at the end of a segment nothing follows.
            active_->sealed = true;
            throw log_failure("appending to", active_->path, error);
        }
        done += static_cast<std::size_t>(n);
    }
    active_->size += record.size();
    if (std::find(dirty_.begin(), dirty_.end(), active_) == dirty_.end()) dirty_.push_back(active_);
    into = active_;
    return offset;
}

void BodyLog::sync_dirty() {
    std::vector<std::shared_ptr<Segment>> dirty;
    {
        std::lock_guard lock(mutex_);
        dirty.swap(dirty_);
    }
    for (const auto& segment : dirty) {
        if (::fdatasync(segment->fd.get()) != 0) {
            const int error = errno;
            {
                // A failed sync may have dropped pages: nothing more is appended there.
                std::lock_guard lock(mutex_);
                segment->sealed = true;
            }
            throw log_failure("syncing", segment->path, error);
        }
    }
}

void BodyLog::put(std::string_view key, std::string_view body,
                  const std::function<void()>& before_sync) {
    load();
    const std::string record = encode(kBody, key, body, 0, 0);
    std::shared_ptr<Segment> segment;
    std::uint64_t offset;
    {
        std::lock_guard lock(mutex_);
        if (index_.contains(std::string(key))) {
            spdlog::warn("object store: refusing to overwrite blob {}", key);
            throw storage_failure();
        }
        offset = append_locked(record, segment);
        segment->live += record.size();
        index_.insert_or_assign(std::string(key),
                                Entry{segment, offset, static_cast<std::uint32_t>(key.size()),
                                      static_cast<std::uint32_t>(body.size()), crc_of(body),
                                      false});
    }
    try {
        before_sync();
        sync_.sync();
    } catch (...) {
        // Nobody was told of the record: it leaves the index, and a removal follows it when it
        // can be written (the next sync makes it durable).
        std::lock_guard lock(mutex_);
        const auto found = index_.find(std::string(key));
        if (found != index_.end() && found->second.segment == segment &&
            found->second.offset == offset) {
            try {
                std::shared_ptr<Segment> into;
                append_locked(encode(kRemoval, key, {}, segment->id, offset), into);
            } catch (const std::exception&) {
            }
            segment->live -= record.size();
            index_.erase(found);
            consider_locked(segment);
        }
        throw;
    }
}

std::optional<BodyLog::Entry> BodyLog::find(std::string_view key) const {
    load();
    std::lock_guard lock(mutex_);
    const auto found = index_.find(std::string(key));
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

bool BodyLog::contains(std::string_view key) const {
    load();
    std::lock_guard lock(mutex_);
    return index_.contains(std::string(key));
}

std::string BodyLog::read(const Entry& entry) const {
    std::string body(entry.length, '\0');
    const std::uint64_t at = entry.offset + kHeaderSize + entry.key_length;
    if (pread_full(entry.segment->fd.get(), body.data(), body.size(), at, entry.segment->path) !=
            body.size() ||
        crc_of(body) != entry.crc) {
        spdlog::error("object store: the record at {} of {} does not check", entry.offset,
                      entry.segment->path.string());
        throw storage_failure();
    }
    return body;
}

bool BodyLog::remove(std::string_view key, const Entry* only) {
    load();
    {
        std::lock_guard lock(mutex_);
        const auto found = index_.find(std::string(key));
        if (found == index_.end()) return false;
        const Entry entry = found->second;
        // The same body, wherever compaction may have moved it since.
        if (only && (only->length != entry.length || only->crc != entry.crc)) return false;
        std::shared_ptr<Segment> into;
        append_locked(encode(kRemoval, key, {}, entry.segment->id, entry.offset), into);
        entry.segment->live -= record_size(entry);
        index_.erase(found);
        consider_locked(entry.segment);
    }
    sync_.sync();
    return true;
}

std::vector<std::pair<std::string, BodyLog::Entry>> BodyLog::stale(const LiveKeys& live) const {
    load();
    std::vector<std::pair<std::string, Entry>> found;
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : index_) {
        if (entry.before_open && !live.contains(key)) found.emplace_back(key, entry);
    }
    return found;
}

void BodyLog::consider_locked(const std::shared_ptr<Segment>& segment) {
    if (!segment->sealed || segment == active_ || !segment->damaged.empty()) return;
    if (segment->live != 0 && segment->live * 2 >= segment->size) return;
    if (!queued_.insert(segment->id).second) return;
    queue_.push_back(segment);
    queue_changed_.notify_all();
}

void BodyLog::compact_loop(std::stop_token stop) {
    for (;;) {
        std::shared_ptr<Segment> segment;
        bool compaction;
        {
            std::unique_lock lock(mutex_);
            if (!queue_changed_.wait(lock, stop,
                                     [&] { return !queue_.empty() || !unindexed_.empty(); })) {
                return;
            }
            compaction = !queue_.empty();
            if (compaction) {
                segment = queue_.front();
                queue_.pop_front();
            } else {
                segment = unindexed_.back();
                unindexed_.pop_back();
                // A segment compacted meanwhile needs no index.
                if (!segments_.contains(segment->id)) {
                    queue_changed_.notify_all();
                    continue;
                }
            }
            compacting_ = true;
        }
        try {
            if (compaction) {
                compact(segment);
            } else {
                write_index(segment);
            }
        } catch (const std::exception& error) {
            spdlog::warn("object store: {} {}: {}", compaction ? "compacting" : "indexing",
                         segment->path.string(), error.what());
        }
        std::lock_guard lock(mutex_);
        compacting_ = false;
        if (compaction) queued_.erase(segment->id);
        queue_changed_.notify_all();
    }
}

void BodyLog::compact(const std::shared_ptr<Segment>& segment) {
    // Live bodies are copied to the current segment, and removals whose removed record's segment
    // is still there are carried with them; once the copies are durable the segment goes.
    const auto listed = whole_records(*segment);
    if (!listed) return;
    const auto& records = *listed;
    bool copied = false;
    for (const auto& [record, offset] : records) {
        if (record.kind == kBody) {
            std::optional<Entry> entry = find(record.key);
            if (!entry || entry->segment != segment || entry->offset != offset) continue;
            const std::string body = read(*entry);  // a body that does not check keeps the segment
            const std::string copy = encode(kBody, record.key, body, 0, 0);
            std::lock_guard lock(mutex_);
            const auto found = index_.find(record.key);
            if (found == index_.end() || found->second.segment != segment ||
                found->second.offset != offset) {
                continue;  // removed meanwhile
            }
            std::shared_ptr<Segment> into;
            const std::uint64_t at = append_locked(copy, into);
            into->live += copy.size();
            segment->live -= copy.size();
            found->second.segment = into;
            found->second.offset = at;
            copied = true;
        } else {
            std::lock_guard lock(mutex_);
            if (record.target_segment == segment->id ||
                !segments_.contains(record.target_segment)) {
                continue;
            }
            std::shared_ptr<Segment> into;
            append_locked(encode(kRemoval, record.key, {}, record.target_segment,
                                 record.target_offset),
                          into);
            copied = true;
        }
    }
    if (copied) sync_.sync();
    {
        // Whatever the walk above missed still counts as live here: such a segment stays.
        std::lock_guard lock(mutex_);
        if (segment->live != 0) {
            spdlog::error("object store: keeping {}: {} bytes of live records were not copied",
                          segment->path.string(), segment->live);
            segment->damaged.push_back({0, segment->size});
            return;
        }
    }
    const std::string index = segment_name(segment->id) + std::string(kIndexSuffix);
    if (::unlinkat(directory_fd_.get(), index.c_str(), 0) != 0 && errno != ENOENT) {
        log_fail("removing", directory_ / index);
    }
    if (::unlinkat(directory_fd_.get(), segment_name(segment->id).c_str(), 0) != 0) {
        log_fail("removing", segment->path);
    }
    sync_directory();
    // Only a segment whose deletion is durable stops counting: until then the removals that
    // name its records are carried along.
    std::lock_guard lock(mutex_);
    segments_.erase(segment->id);
}

void BodyLog::settle() {
    load();
    std::unique_lock lock(mutex_);
    queue_changed_.wait(lock,
                        [&] { return queue_.empty() && unindexed_.empty() && !compacting_; });
}

std::vector<std::string> BodyLog::segment_names() const {
    load();
    std::vector<std::string> names;
    std::lock_guard lock(mutex_);
    for (const auto& [id, segment] : segments_) names.push_back(segment_name(id));
    return names;
}

}  // namespace quoravin::clients::objects
