// Opening and recovery of the journal, and its readers.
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
#include "services/observability/journal/internal.hpp"
#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

namespace {

AwsError quarantine(const fs::path& segment) {
    fs::path aside = segment;
    aside.replace_extension(".quarantine");
    std::error_code ignored;
    fs::rename(segment, aside, ignored);
    return AwsError::internal("Audit journal corruption quarantined; operator recovery required");
}

// A replayed record: its payload stays in the segment when the frame has the layout this journal
// writes (the text is then found where put_body puts it), else its text is kept in memory.
StoredPtr recovered(const Record& record, const SegmentPtr& segment, std::size_t frame_offset,
                    std::string_view body) {
    RecordHead head{record.sequence, record.id,     record.created_ms,
                    record.kind,     record.intent, record.receipts};
    auto text = payload_text(record.payload);
    std::size_t at = 0;
    const auto expected = put_body(head, text, &at);
    StoredRecord::Place place;
    if (expected == body) {
        place.segment = segment;
        place.offset = frame_offset + kFrameOverhead + at;
        place.length = static_cast<std::uint32_t>(text.size());
    } else {
        place.text = std::move(text);
    }
    const auto cost = static_cast<std::uint32_t>(body.size() + kFrameOverhead);
    return std::make_shared<const StoredRecord>(std::move(head), std::move(place), cost,
                                                event_time_ms(record.payload), 0);
}

}  // namespace

Journal::Journal(std::optional<fs::path> directory, std::string account, std::uint64_t limit,
                 std::shared_ptr<FileLayer> files)
    : directory_(std::move(directory)),
      account_(std::move(account)),
      limit_(limit),
      files_(std::move(files)),
      state_(std::make_unique<State>()),
      staged_(std::make_unique<Staged>()) {}

Journal::~Journal() {
    if (writer_.joinable()) {
        {
            std::lock_guard lock(queue_mutex_);
            writer_stopping_ = true;
        }
        queue_filled_.notify_all();
        writer_.join();
    }
    if (flusher_.joinable()) {
        {
            std::lock_guard lock(state_mutex_);
            state_->stopping = true;
        }
        reclaim_wanted_.notify_all();
        spare_wanted_.notify_all();
        if (maintainer_.joinable()) maintainer_.join();
        if (preparer_.joinable()) preparer_.join();
        flush_wanted_.notify_all();
        flusher_.join();
    }
    // A spare left behind is replaced by the next opening.
    if (state_->spare >= 0) ::close(state_->spare);
    state_.reset();
    if (owner_fd_ >= 0) ::close(owner_fd_);
}

std::shared_ptr<Journal> Journal::memory(std::string account, std::uint64_t limit) {
    return std::shared_ptr<Journal>(
        new Journal(std::nullopt, std::move(account), limit, FileLayer::system()));
}

fs::path Journal::segment_path(std::uint64_t segment) const {
    return *directory_ / fmt::format("{:020}.journal", segment);
}

std::shared_ptr<Journal> Journal::open(const fs::path& directory, std::string account,
                                       std::uint64_t limit, std::shared_ptr<FileLayer> files) {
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

    auto journal = std::shared_ptr<Journal>(
        new Journal(directory, std::move(account), limit, std::move(files)));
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
    journal->flusher_ = std::thread([raw = journal.get()] { raw->run_flusher(); });
    journal->maintainer_ = std::thread([raw = journal.get()] { raw->run_maintainer(); });
    journal->preparer_ = std::thread([raw = journal.get()] { raw->run_preparer(); });
    journal->writer_ = std::thread([raw = journal.get()] { raw->run_writer(); });
    return journal;
}

void Journal::recover(std::uint64_t active_segment) {
    auto& state = *state_;
    std::vector<std::pair<fs::path, std::uint64_t>> segments;
    bool quarantined = false;
    std::vector<fs::path> leftovers;  // rewrites that never reached their name
    std::error_code error;
    for (fs::directory_iterator it(*directory_, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() == ".quarantine") quarantined = true;
        if (path.extension() == ".compacting") leftovers.push_back(path);
        if (path.extension() != ".journal") continue;
        auto number = segment_number(path.stem().string());
        if (number && *number >= active_segment) segments.emplace_back(path, *number);
    }
    if (error) throw storage_failure();
    for (const auto& leftover : leftovers) fs::remove(leftover, error);
    std::sort(segments.begin(), segments.end());
    if (active_segment != 0 && (segments.empty() || segments.front().second != active_segment)) {
        throw AwsError::internal("Missing audit checkpoint segment");
    }
    if (quarantined) {
        throw AwsError::internal("Audit journal corruption requires operator recovery");
    }

    const std::uint64_t bound = saturating_add(saturating_add(limit_, limit_), 4'194'304);
    std::uint64_t counted = 0;
    // A roll does not wait for the flush of the segment it leaves, so a crash may leave torn
    // tails in the segments before the last (at most kRetiringBound of them). Each is cut like the
    // last one's, but only once the last segment is read and every Put frame after the tear came
    // after it: a new record numbered past every sequence replayed before it, or the completion
    // of an intent replayed before it.
    struct TornTail {
        SegmentPtr segment;
        fs::path path;
        std::size_t offset;
        std::uint64_t next_sequence;
    };
    std::vector<TornTail> torn;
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
        const int fd = open_file(path, false);
        auto segment = std::make_shared<const Segment>(number, fd);
        std::string bytes(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            auto n = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                throw storage_failure();
            }
            got += static_cast<std::size_t>(n);
        }
        if (size == 0) {
            throw AwsError::internal("Empty audit segment");
        }

        std::size_t offset = 0;
        bool first = true;
        // Whether this segment may keep a torn tail until the last one is read.
        const bool retiring = !last && segments.size() - index <= kRetiringBound + 1;
        bool tail_torn = false;
        auto cut_tail = [&]() {
            if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || !files_->sync(fd)) {
                throw storage_failure();
            }
            ++state.tail_repairs;
            if (offset == 0) {
                throw AwsError::internal("Empty audit segment");
            }
        };
        auto corrupt = [&]() {
            throw quarantine(path);
        };
        auto torn_tail = [&]() {
            if (good_frame_after(bytes, offset)) corrupt();
            if (last) {
                cut_tail();
            } else if (retiring && offset > 0) {
                tail_torn = true;
            } else {
                corrupt();
            }
        };
        while (offset < size) {
            std::size_t remaining = size - offset;
            if (remaining < kFrameOverhead) {
                torn_tail();
                break;
            }
            std::uint32_t length = frame_field(bytes.data() + offset);
            if (length > kMaxFrameBody) corrupt();
            if (remaining - kFrameOverhead < length) {
                torn_tail();
                break;
            }
            std::string_view body(bytes.data() + offset + kFrameOverhead, length);
            if (frame_field(bytes.data() + offset + 4) != crc32_of(body)) corrupt();
            Frame frame;
            try {
                frame = decode_frame_body(body);
            } catch (const std::exception&) {
                corrupt();
            }
            auto* header = std::get_if<HeaderFrame>(&frame);
            if ((first && !header) || (header && (header->schema != 1 || header->account != account_))) {
                throw AwsError::internal("Audit schema or account mismatch");
            }
            first = false;
            if (auto* put = std::get_if<PutFrame>(&frame)) {
                if (!torn.empty() && put->record->sequence < torn.back().next_sequence) {
                    const auto prior = state.at(put->record->sequence);
                    if (!prior || !prior->intent() || prior->id() != put->record->id) {
                        throw quarantine(torn.back().path);
                    }
                }
                state.store(recovered(*put->record, segment, offset, body));
            } else if (auto* receipt = std::get_if<ReceiptFrame>(&frame)) {
                state.apply_receipt(receipt->id, receipt->receipt);
            } else if (auto* drop = std::get_if<DropFrame>(&frame)) {
                state.drop(drop->id);
            }
            offset += kFrameOverhead + length;
        }
        auto length = tail_torn ? std::optional<std::uint64_t>(offset) : file_length(fd);
        if (!length || ::lseek(fd, 0, SEEK_END) < 0) {
            throw storage_failure();
        }
        if (tail_torn) torn.push_back(TornTail{segment, path, offset, state.next_sequence});
        state.bytes += *length;
        state.disk_bytes += *length;
        state.generation[number].bytes = *length;
        counted = saturating_add(counted, *length);
        state.segment = number;
        state.active = std::move(segment);
        state.active_length = *length;
    }
    for (const auto& tail : torn) {
        if (::ftruncate(tail.segment->fd(), static_cast<off_t>(tail.offset)) != 0 ||
            !files_->sync(tail.segment->fd())) {
            throw storage_failure();
        }
        ++state.tail_repairs;
    }
    if (state.tail_repairs > 0) {
        logger()->warn("Repaired incomplete audit journal tail repairs={}", state.tail_repairs);
    }
    state.bytes_after_rewrite = state.disk_bytes;
}

std::vector<RecordPtr> Journal::records() const {
    std::vector<RecordPtr> copy;
    oldest_first([&copy](const StoredRecord& record) { copy.push_back(record.record()); });
    return copy;
}

std::vector<RecordPtr> Journal::due() const {
    std::vector<StoredPtr> due;
    {
        std::lock_guard lock(state_mutex_);
        const auto& state = *state_;
        for (auto sequence : state.due) {
            auto record = state.at(sequence);
            // A receipt never names a frame that is not yet durable.
            if (record && record->ticket() <= state.flushed) due.push_back(std::move(record));
        }
    }
    std::vector<RecordPtr> out;
    out.reserve(due.size());
    for (const auto& record : due) out.push_back(record->record());
    return out;
}

namespace {
// Records taken per turn of the state lock while walking.
constexpr std::size_t walk_chunk = 256;
}  // namespace

void Journal::newest_first(std::uint64_t at_most, const Visitor& visit) const {
    std::vector<Slot> chunk;
    std::uint64_t next = at_most;
    while (true) {
        chunk.clear();
        {
            std::lock_guard lock(state_mutex_);
            const auto& records = state_->records;
            auto it = records.upper_bound(next);
            while (it != records.begin() && chunk.size() < walk_chunk) {
                --it;
                chunk.push_back(it->second);
            }
        }
        if (chunk.empty()) return;
        for (const auto& slot : chunk) {
            if (!visit(*slot.record, slot.latest_time)) return;
        }
        const auto last = chunk.back().record->sequence();
        if (last == 0) return;
        next = last - 1;
    }
}

void Journal::oldest_first(const std::function<void(const StoredRecord&)>& visit) const {
    std::vector<StoredPtr> chunk;
    std::uint64_t next = 0;
    while (true) {
        chunk.clear();
        {
            std::lock_guard lock(state_mutex_);
            const auto& records = state_->records;
            for (auto it = records.lower_bound(next); it != records.end() && chunk.size() < walk_chunk;
                 ++it) {
                chunk.push_back(it->second.record);
            }
        }
        if (chunk.empty()) return;
        for (const auto& record : chunk) visit(*record);
        next = chunk.back()->sequence() + 1;
    }
}

std::uint64_t Journal::newest_sequence() const {
    std::lock_guard lock(state_mutex_);
    return state_->records.empty() ? 0 : state_->records.rbegin()->first;
}

bool Journal::holds(std::uint64_t sequence) const {
    std::lock_guard lock(state_mutex_);
    return state_->records.count(sequence) != 0;
}

nlohmann::json Journal::status(std::int64_t now_ms) const {
    std::lock_guard lock(state_mutex_);
    const auto& state = *state_;
    std::uint64_t backlog = 0, dead_letters = 0, failures = 0, intents = 0, oldest = 0;
    for (const auto& [sequence, slot] : state.records) {
        const auto& record = *slot.record;
        if (record.intent()) ++intents;
        for (const auto& receipt : record.receipts()) {
            if (receipt.dead_letter) ++dead_letters;
            if (receipt.last_error) ++failures;
        }
        if (record.pending()) {
            ++backlog;
            if (now_ms > record.created_ms()) {
                oldest = std::max(oldest, static_cast<std::uint64_t>(now_ms - record.created_ms()));
            }
        }
    }
    return nlohmann::json{{"backlog", backlog},
                          {"bytes", state.bytes},
                          {"deadLetters", dead_letters},
                          {"deliveryFailures", failures},
                          {"diskFailures", state.disk_failures},
                          {"explicitDrops", state.explicit_drops},
                          {"historyEvictions", state.evictions},
                          {"incompleteIntents", intents},
                          {"oldestPendingAgeMs", oldest},
                          {"rejectedAdmissions", state.rejected_admissions},
                          {"tailRepairs", state.tail_repairs}};
}

void Journal::redrive(const std::string& id) {
    StoredPtr record;
    {
        std::lock_guard lock(state_mutex_);
        if (const auto* found = state_->find(id)) record = state_->at(found->sequence());
    }
    if (!record) throw AwsError("ResourceNotFound", "Unknown audit event", 404);
    for (const auto& receipt : record->receipts()) {
        if (!receipt.dead_letter) continue;
        DeliveryReceipt reset;
        reset.destination = receipt.destination;
        reset.last_error = receipt.last_error;
        reset.redriven_at_ms = 0;
        this->receipt(record->id(), reset);
    }
}

}  // namespace quoravin::services::observability::journal
