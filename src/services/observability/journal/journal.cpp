#include "services/observability/journal/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/catalog/disk_snapshot_store.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

namespace {

AwsError storage_failure() { return AwsError::internal("Audit journal storage failure"); }

std::shared_ptr<spdlog::logger> logger() {
    auto log = spdlog::get("quoravin");
    return log ? log : spdlog::default_logger();
}

// Refuses a symbolic link on the path or any ancestor; entries that do not exist are skipped.
void safe(const fs::path& path) {
    fs::path current = path.is_absolute() ? path : fs::absolute(path);
    while (true) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            throw AwsError::internal("Symlinked audit storage is forbidden");
        }
        if (!current.has_relative_path()) break;
        current = current.parent_path();
    }
}

// Opens for reading and writing, creating with mode 0600; never through a link.
int open_file(const fs::path& path, bool create_new) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (create_new ? O_EXCL : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) throw AwsError::internal("Symlinked audit storage is forbidden");
        throw storage_failure();
    }
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sync_file(int fd) {
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool sync_directory(const fs::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::optional<std::uint64_t> file_length(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint32_t get_le32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

// A segment number from a file stem: decimal, an optional leading "+", fits 64 bits.
std::optional<std::uint64_t> segment_number(const std::string& stem) {
    std::string_view digits = stem;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

AwsError quarantine(const fs::path& segment) {
    fs::path aside = segment;
    aside.replace_extension(".quarantine");
    std::error_code ignored;
    fs::rename(segment, aside, ignored);
    return AwsError::internal("Audit journal corruption quarantined; operator recovery required");
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string put_body(const RecordPtr& record) { return encode_frame_body(PutFrame{record}); }

}  // namespace

struct Journal::State {
    std::map<std::uint64_t, RecordPtr> records;
    // The lowest sequence holding each id, so lookups by id need no scan.
    std::unordered_map<std::string, std::uint64_t> by_id;
    std::uint64_t next_sequence = 1;
    std::uint64_t segment = 0;
    std::uint64_t bytes = 0;
    std::uint64_t tail_repairs = 0;
    std::uint64_t rejected_admissions = 0;
    std::uint64_t disk_failures = 0;
    std::uint64_t explicit_drops = 0;
    int active = -1;
    std::uint64_t active_length = 0;
    // `bytes` right after the last rewrite; a rewrite that would drop nothing waits for growth.
    std::uint64_t bytes_after_rewrite = 0;

    ~State() {
        if (active >= 0) ::close(active);
    }

    void set_active(int fd, std::uint64_t length) {
        if (active >= 0) ::close(active);
        active = fd;
        active_length = length;
    }

    const Record* find(const std::string& id) const {
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : records.at(it->second).get();
    }

    void reindex(const std::string& id) {
        by_id.erase(id);
        for (const auto& [sequence, record] : records) {
            if (record->id == id) {
                by_id.emplace(id, sequence);
                break;
            }
        }
    }

    void store(RecordPtr record) {
        auto sequence = record->sequence;
        auto [it, inserted] = records.try_emplace(sequence, record);
        if (!inserted) {
            auto old_id = it->second->id;
            it->second = record;
            if (old_id != record->id) reindex(old_id);
        }
        auto [entry, fresh] = by_id.try_emplace(record->id, sequence);
        if (!fresh && entry->second > sequence) entry->second = sequence;
        next_sequence = std::max(next_sequence, sequence + 1);
    }

    void drop(const std::string& id) {
        std::erase_if(records, [&id](const auto& entry) { return entry.second->id == id; });
        by_id.erase(id);
    }

    void apply_receipt(const std::string& id, const DeliveryReceipt& receipt) {
        auto it = by_id.find(id);
        if (it == by_id.end()) return;
        auto& slot = records.at(it->second);
        for (std::size_t i = 0; i < slot->receipts.size(); ++i) {
            if (slot->receipts[i].destination == receipt.destination) {
                auto changed = std::make_shared<Record>(*slot);
                changed->receipts[i] = receipt;
                slot = std::move(changed);
                return;
            }
        }
    }

    void replace_records(std::map<std::uint64_t, RecordPtr> retained) {
        records = std::move(retained);
        by_id.clear();
        for (const auto& [sequence, record] : records) by_id.try_emplace(record->id, sequence);
    }
};

// An append waiting for the committer: the committing thread fills in the outcome.
struct Journal::Pending {
    Record record;
    bool done = false;
    std::optional<AwsError> error;
};

Journal::Journal(std::optional<fs::path> directory, std::string account, std::uint64_t limit)
    : directory_(std::move(directory)),
      account_(std::move(account)),
      limit_(limit),
      state_(std::make_unique<State>()) {}

Journal::~Journal() {
    state_.reset();
    if (owner_fd_ >= 0) ::close(owner_fd_);
}

std::shared_ptr<Journal> Journal::memory(std::string account, std::uint64_t limit) {
    return std::shared_ptr<Journal>(new Journal(std::nullopt, std::move(account), limit));
}

fs::path Journal::segment_path(std::uint64_t segment) const {
    return *directory_ / fmt::format("{:020}.journal", segment);
}

std::shared_ptr<Journal> Journal::open(const fs::path& directory, std::string account,
                                       std::uint64_t limit) {
    safe(directory);
    std::error_code error;
    fs::create_directories(directory, error);
    if (error || ::chmod(directory.c_str(), 0700) != 0) throw storage_failure();
    // A directory swapped for a link after the check above is refused here.
    int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir_fd < 0) {
        if (errno == ELOOP) throw AwsError::internal("Symlinked audit storage is forbidden");
        throw storage_failure();
    }
    ::close(dir_fd);

    auto journal = std::shared_ptr<Journal>(new Journal(directory, std::move(account), limit));
    auto owner = directory / "owner.lock";
    safe(owner);
    journal->owner_fd_ = open_file(owner, false);
    if (::flock(journal->owner_fd_, LOCK_EX | LOCK_NB) != 0) {
        throw AwsError::internal("Audit journal already has an active owner");
    }

    clients::catalog::DiskSnapshotStore checkpoint(directory / "checkpoint.json",
                                                   journal->account_ + "/audit-checkpoint", nullptr);
    std::uint64_t active_segment = 0;
    if (auto document = checkpoint.load()) {
        auto read = [&document](const char* name, std::uint64_t fallback) {
            auto it = document->find(name);
            return it != document->end() && it->is_number_unsigned() ? it->get<std::uint64_t>()
                                                                      : fallback;
        };
        active_segment = read("activeSegment", 0);
        journal->state_->next_sequence = read("nextSequence", 1);
    }
    journal->recover(active_segment);
    return journal;
}

void Journal::recover(std::uint64_t active_segment) {
    auto& state = *state_;
    std::vector<std::pair<fs::path, std::uint64_t>> segments;
    bool quarantined = false;
    std::error_code error;
    for (fs::directory_iterator it(*directory_, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() == ".quarantine") quarantined = true;
        if (path.extension() != ".journal") continue;
        auto number = segment_number(path.stem().string());
        if (number && *number >= active_segment) segments.emplace_back(path, *number);
    }
    if (error) throw storage_failure();
    std::sort(segments.begin(), segments.end());
    if (active_segment != 0 && (segments.empty() || segments.front().second != active_segment)) {
        throw AwsError::internal("Missing audit checkpoint segment");
    }
    if (quarantined) {
        throw AwsError::internal("Audit journal corruption requires operator recovery");
    }

    const std::uint64_t bound = saturating_add(saturating_add(limit_, limit_), 4'194'304);
    std::uint64_t counted = 0;
    for (std::size_t index = 0; index < segments.size(); ++index) {
        // Named members, not a structured binding: lambdas below capture them.
        const fs::path& path = segments[index].first;
        const std::uint64_t number = segments[index].second;
        const bool last = index + 1 == segments.size();
        safe(path);
        std::error_code size_error;
        auto size = fs::file_size(path, size_error);
        if (size_error) throw storage_failure();
        if (saturating_add(counted, size) > bound) {
            throw AwsError::internal("Audit journal exceeds recovery byte bound");
        }
        int fd = open_file(path, false);
        std::string bytes(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            auto n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                throw storage_failure();
            }
            got += static_cast<std::size_t>(n);
        }
        if (size == 0) {
            ::close(fd);
            throw AwsError::internal("Empty audit segment");
        }

        std::size_t offset = 0;
        bool first = true;
        auto cut_tail = [&]() {
            if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || !sync_file(fd)) {
                ::close(fd);
                throw storage_failure();
            }
            ++state.tail_repairs;
            if (offset == 0) {
                ::close(fd);
                throw AwsError::internal("Empty audit segment");
            }
        };
        auto corrupt = [&]() {
            ::close(fd);
            throw quarantine(path);
        };
        while (offset < size) {
            std::size_t remaining = size - offset;
            if (remaining < kFrameOverhead) {
                if (!last) corrupt();
                cut_tail();
                break;
            }
            std::uint32_t length = get_le32(bytes.data() + offset);
            if (length > kMaxFrameBody) corrupt();
            if (remaining - kFrameOverhead < length) {
                if (!last) corrupt();
                cut_tail();
                break;
            }
            std::string_view body(bytes.data() + offset + kFrameOverhead, length);
            if (get_le32(bytes.data() + offset + 4) != crc32_of(body)) corrupt();
            Frame frame;
            try {
                frame = decode_frame_body(body);
            } catch (const std::exception&) {
                corrupt();
            }
            auto* header = std::get_if<HeaderFrame>(&frame);
            if ((first && !header) || (header && (header->schema != 1 || header->account != account_))) {
                ::close(fd);
                throw AwsError::internal("Audit schema or account mismatch");
            }
            first = false;
            if (auto* put = std::get_if<PutFrame>(&frame)) {
                state.store(put->record);
            } else if (auto* receipt = std::get_if<ReceiptFrame>(&frame)) {
                state.apply_receipt(receipt->id, receipt->receipt);
            } else if (auto* drop = std::get_if<DropFrame>(&frame)) {
                state.drop(drop->id);
            }
            offset += kFrameOverhead + length;
        }
        auto length = file_length(fd);
        if (!length || ::lseek(fd, 0, SEEK_END) < 0) {
            ::close(fd);
            throw storage_failure();
        }
        state.bytes += *length;
        counted = saturating_add(counted, *length);
        state.segment = number;
        state.set_active(fd, *length);
    }
    if (state.tail_repairs > 0) {
        logger()->warn("Repaired incomplete audit journal tail repairs={}", state.tail_repairs);
    }
    state.bytes_after_rewrite = state.bytes;
}

void Journal::admit(State& state, std::size_t body_size, std::uint64_t already_staged, bool fresh) {
    if (body_size > kMaxFrameBody) {
        ++state.rejected_admissions;
        throw AwsError::internal("Audit frame exceeds bound");
    }
    const std::uint64_t budget = fresh ? limit_ : saturating_add(limit_, limit_);
    const std::uint64_t cost = body_size + kFrameOverhead;
    if (saturating_add(saturating_add(state.bytes, already_staged), cost) > budget) {
        ++state.rejected_admissions;
        throw AwsError("AuditCapacityExceeded", "Audit journal byte limit reached", 503);
    }
}

// Starts a new segment with its header. A failure removes the file it created, so a passing
// disk-full does not leave an empty segment that would stop the next start.
void Journal::roll(State& state) {
    ++state.segment;
    auto path = segment_path(state.segment);
    safe(path);
    int fd = open_file(path, true);
    auto header = encode_frame(encode_frame_body(HeaderFrame{1, account_}));
    if (!write_all(fd, header) || !sync_file(fd) || !sync_directory(*directory_)) {
        ::close(fd);
        ::unlink(path.c_str());
        sync_directory(*directory_);
        throw storage_failure();
    }
    state.bytes += header.size();
    state.set_active(fd, header.size());
}

void Journal::write(State& state, const std::string& body, bool fresh) {
    admit(state, body.size(), 0, fresh);
    const std::uint64_t cost = body.size() + kFrameOverhead;
    if (!directory_) {
        state.bytes += cost;
        return;
    }
    try {
        if (state.active < 0 || state.active_length >= kSegmentRollBytes) roll(state);
        auto frame = encode_frame(body);
        if (!write_all(state.active, frame) || !sync_file(state.active)) {
            (void)::ftruncate(state.active, static_cast<off_t>(state.active_length));
            (void)::lseek(state.active, 0, SEEK_END);
            throw storage_failure();
        }
        state.active_length += frame.size();
        state.bytes += cost;
    } catch (const AwsError&) {
        ++state.disk_failures;
        throw;
    }
}

void Journal::append(Record record) {
    Pending pending{std::move(record), false, std::nullopt};
    std::unique_lock queue_lock(queue_mutex_);
    queue_.push_back(&pending);
    while (!pending.done) {
        if (committing_) {
            queue_changed_.wait(queue_lock);
            continue;
        }
        committing_ = true;
        auto batch = std::exchange(queue_, {});
        queue_lock.unlock();
        try {
            commit(batch);
        } catch (const std::exception& error) {
            for (auto* entry : batch) {
                if (!entry->done) {
                    entry->error = AwsError::internal(std::string("Audit append failed: ") + error.what());
                    entry->done = true;
                }
            }
        }
        queue_lock.lock();
        committing_ = false;
        queue_changed_.notify_all();
    }
    if (pending.error) throw *pending.error;
}

// Admits a batch of appends in order and makes them durable with as few flushes as segment
// boundaries allow. Every entry of the batch is done when this returns.
void Journal::commit(std::vector<Pending*>& batch) {
    std::lock_guard state_lock(state_mutex_);
    auto& state = *state_;
    std::string buffer;
    std::uint64_t staged_bytes = 0;
    std::vector<std::pair<Pending*, RecordPtr>> staged;
    // Ids staged in this batch, so that an intent and its completion in one batch see each other.
    std::unordered_map<std::string, std::pair<std::uint64_t, bool>> staged_ids;
    std::uint64_t next_sequence = state.next_sequence;

    auto flush = [&]() {
        if (staged.empty()) return;
        bool ok = write_all(state.active, buffer) && sync_file(state.active);
        if (ok) {
            state.active_length += buffer.size();
            state.bytes += staged_bytes;
            for (auto& [pending, record] : staged) state.store(record);
        } else {
            (void)::ftruncate(state.active, static_cast<off_t>(state.active_length));
            (void)::lseek(state.active, 0, SEEK_END);
            state.disk_failures += staged.size();
            for (auto& [pending, record] : staged) pending->error = storage_failure();
            next_sequence = state.next_sequence;
        }
        buffer.clear();
        staged_bytes = 0;
        staged.clear();
        staged_ids.clear();
    };

    for (auto* pending : batch) {
        try {
            auto& record = pending->record;
            std::optional<std::pair<std::uint64_t, bool>> existing;
            if (auto it = staged_ids.find(record.id); it != staged_ids.end()) {
                existing = it->second;
            } else if (const auto* found = state.find(record.id)) {
                existing = std::make_pair(found->sequence, found->intent);
            }
            if (existing && !existing->second) continue;  // already stored: idempotent
            record.sequence = existing ? existing->first : next_sequence;
            const bool fresh = !(existing && !record.intent);
            auto shared = std::make_shared<const Record>(std::move(record));
            auto body = put_body(shared);
            admit(state, body.size(), staged_bytes, fresh);
            const std::uint64_t cost = body.size() + kFrameOverhead;
            if (!directory_) {
                state.bytes += cost;
                state.store(shared);
                next_sequence = state.next_sequence;
                continue;
            }
            if (state.active < 0 || state.active_length + buffer.size() >= kSegmentRollBytes) {
                flush();
                try {
                    roll(state);
                } catch (const AwsError&) {
                    ++state.disk_failures;
                    throw;
                }
            }
            buffer += encode_frame(body);
            staged_bytes += cost;
            staged_ids[shared->id] = {shared->sequence, shared->intent};
            next_sequence = std::max(next_sequence, shared->sequence + 1);
            staged.emplace_back(pending, std::move(shared));
        } catch (const AwsError& error) {
            pending->error = error;
        }
    }
    flush();
    for (auto* pending : batch) pending->done = true;
}

void Journal::receipt(const std::string& id, DeliveryReceipt receipt) {
    std::lock_guard lock(state_mutex_);
    write(*state_, encode_frame_body(ReceiptFrame{id, receipt}), false);
    state_->apply_receipt(id, receipt);
}

std::vector<RecordPtr> Journal::records() const {
    std::lock_guard lock(state_mutex_);
    std::vector<RecordPtr> copy;
    copy.reserve(state_->records.size());
    for (const auto& [sequence, record] : state_->records) copy.push_back(record);
    return copy;
}

nlohmann::json Journal::status(std::int64_t now_ms) const {
    std::lock_guard lock(state_mutex_);
    const auto& state = *state_;
    std::uint64_t backlog = 0, dead_letters = 0, failures = 0, intents = 0, oldest = 0;
    for (const auto& [sequence, record] : state.records) {
        if (record->intent) ++intents;
        for (const auto& receipt : record->receipts) {
            if (receipt.dead_letter) ++dead_letters;
            if (receipt.last_error) ++failures;
        }
        if (record->pending()) {
            ++backlog;
            if (now_ms > record->created_ms) {
                oldest = std::max(oldest, static_cast<std::uint64_t>(now_ms - record->created_ms));
            }
        }
    }
    return nlohmann::json{{"backlog", backlog},
                          {"bytes", state.bytes},
                          {"deadLetters", dead_letters},
                          {"deliveryFailures", failures},
                          {"diskFailures", state.disk_failures},
                          {"explicitDrops", state.explicit_drops},
                          {"incompleteIntents", intents},
                          {"oldestPendingAgeMs", oldest},
                          {"rejectedAdmissions", state.rejected_admissions},
                          {"tailRepairs", state.tail_repairs}};
}

void Journal::compact(std::int64_t cutoff_ms) {
    std::lock_guard lock(state_mutex_);
    auto& state = *state_;
    std::map<std::uint64_t, RecordPtr> retained;
    bool dropped = false;
    for (const auto& [sequence, record] : state.records) {
        bool droppable = record->created_ms < cutoff_ms && !record->intent &&
                         std::all_of(record->receipts.begin(), record->receipts.end(),
                                     [](const DeliveryReceipt& r) { return r.delivered; });
        if (droppable) {
            dropped = true;
        } else {
            retained.emplace(sequence, record);
        }
    }
    // Rewriting reclaims space only when something is dropped or superseded frames (receipts,
    // completed intents) have piled up since the last rewrite.
    if (!dropped && (state.bytes < limit_ / 2 ||
                     state.bytes < saturating_add(state.bytes_after_rewrite, limit_ / 4))) {
        return;
    }

    if (!directory_) {
        std::uint64_t bytes = 0;
        std::string text;
        for (const auto& [sequence, record] : retained) {
            text.clear();
            append_record_json(text, *record);
            bytes += text.size() + kFrameOverhead;
        }
        state.bytes = bytes;
        state.bytes_after_rewrite = bytes;
        state.replace_records(std::move(retained));
        return;
    }

    ++state.segment;
    const auto path = segment_path(state.segment);
    safe(path);
    int fd = open_file(path, true);
    auto abandon = [&]() {
        ::close(fd);
        ::unlink(path.c_str());
        sync_directory(*directory_);
    };
    // One flush for the whole rewrite: the checkpoint names the segment only after it.
    std::string buffer = encode_frame(encode_frame_body(HeaderFrame{1, account_}));
    bool ok = true;
    for (const auto& [sequence, record] : retained) {
        buffer += encode_frame(put_body(record));
        if (buffer.size() >= (1u << 20)) {
            ok = ok && write_all(fd, buffer);
            buffer.clear();
        }
    }
    ok = ok && write_all(fd, buffer) && sync_file(fd) && sync_directory(*directory_);
    auto length = file_length(fd);
    if (!ok || !length) {
        abandon();
        throw storage_failure();
    }
    try {
        clients::catalog::DiskSnapshotStore checkpoint(*directory_ / "checkpoint.json",
                                                       account_ + "/audit-checkpoint", nullptr);
        checkpoint.save(nlohmann::json{{"activeSegment", state.segment},
                                       {"nextSequence", state.next_sequence}});
    } catch (...) {
        abandon();
        throw;
    }
    // From here on the next start reads only the new generation: switch to it at once, so that
    // nothing appended later goes to a segment that would be ignored.
    ::lseek(fd, 0, SEEK_END);
    state.set_active(fd, *length);
    state.bytes = *length;
    state.bytes_after_rewrite = *length;
    state.replace_records(std::move(retained));

    std::error_code error;
    std::vector<fs::path> superseded;
    for (fs::directory_iterator it(*directory_, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".journal" && it->path() != path) {
            superseded.push_back(it->path());
        }
    }
    bool removed_all = true;
    for (const auto& old : superseded) {
        std::error_code remove_error;
        fs::remove(old, remove_error);
        if (remove_error) removed_all = false;
    }
    if (error || !removed_all || !sync_directory(*directory_)) throw storage_failure();
}

void Journal::redrive(const std::string& id) {
    RecordPtr record;
    {
        std::lock_guard lock(state_mutex_);
        if (const auto* found = state_->find(id)) record = state_->records.at(found->sequence);
    }
    if (!record) throw AwsError("ResourceNotFound", "Unknown audit event", 404);
    for (const auto& receipt : record->receipts) {
        if (!receipt.dead_letter) continue;
        DeliveryReceipt reset;
        reset.destination = receipt.destination;
        reset.last_error = receipt.last_error;
        reset.redriven_at_ms = 0;
        this->receipt(record->id, reset);
    }
}

}  // namespace quoravin::services::observability::journal
