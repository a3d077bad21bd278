// Opening and recovery of the journal, and its readers.
#include "services/observability/journal/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/catalog/disk_snapshot_store.hpp"
#include "services/observability/journal/internal.hpp"
#include "services/observability/journal/state.hpp"

namespace quoravin::services::observability::journal {

namespace fs = std::filesystem;

namespace {

// Where the segment's first `size` bytes end before the zeros that close them, read from the
// end. Throws AwsError (the segment's read).
std::uint64_t end_before_zeros(const Segment& segment, std::uint64_t size) {
    constexpr std::uint64_t chunk = 65'536;
    for (auto end = size; end > 0;) {
        const auto begin = end - std::min(end, chunk);
        const auto bytes = segment.read(begin, static_cast<std::size_t>(end - begin));
        if (const auto last = bytes.find_last_not_of('\0'); last != std::string::npos) {
            return begin + last + 1;
        }
        end = begin;
    }
    return 0;
}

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
                                                event_time_ms(record.payload), 0,
                                                changed_state(record.kind, record.payload));
}

void check_header(const HeaderFrame& header, const std::string& account) {
    if (header.schema != 1 || header.account != account) {
        throw AwsError::internal("Audit schema or account mismatch");
    }
}

// The first frame of a segment is its header.
void check_header(const Frame& frame, const std::string& account) {
    const auto* header = std::get_if<HeaderFrame>(&frame);
    if (!header) throw AwsError::internal("Audit schema or account mismatch");
    check_header(*header, account);
}

// The sequence of a Put frame's record, read from the opening this journal writes without
// decoding the rest; a frame of another layout is decoded. Nothing for the other frames. Throws
// std::invalid_argument for a body that is no frame.
std::optional<std::uint64_t> put_sequence(std::string_view body) {
    constexpr std::string_view opening = R"({"frame":"Put","record":{"sequence":)";
    if (body.starts_with(opening)) {
        std::uint64_t value = 0;
        const char* end = body.data() + body.size();
        auto [at, error] = std::from_chars(body.data() + opening.size(), end, value);
        if (error == std::errc() && at != end && *at == ',') return value;
    }
    if (body.starts_with(R"({"frame":"Receipt",)") || body.starts_with(R"({"frame":"Drop",)")) {
        return std::nullopt;
    }
    const auto frame = decode_frame_body(body);
    if (const auto* put = std::get_if<PutFrame>(&frame)) return put->record->sequence;
    return std::nullopt;
}

// The highest sequence of the Put frames of a segment before the last, up to its first frame
// that is torn or unsound (the load judges those).
std::optional<std::uint64_t> newest_put(std::string_view bytes) {
    std::optional<std::uint64_t> newest;
    std::size_t offset = 0;
    while (bytes.size() - offset >= kFrameOverhead) {
        const std::uint32_t length = frame_field(bytes.data() + offset);
        if (length > kMaxFrameBody || bytes.size() - offset - kFrameOverhead < length) break;
        const auto body = bytes.substr(offset + kFrameOverhead, length);
        if (frame_field(bytes.data() + offset + 4) != crc32_of(body)) break;
        try {
            if (auto sequence = put_sequence(body)) newest = std::max(newest.value_or(0), *sequence);
        } catch (const std::invalid_argument&) {
            break;
        }
        offset += kFrameOverhead + length;
    }
    return newest;
}

}  // namespace

Journal::Journal(std::optional<fs::path> directory, std::string account, std::uint64_t limit,
                 std::shared_ptr<FileLayer> files)
    : directory_(std::move(directory)),
      account_(std::move(account)),
      limit_(limit),
      files_(std::move(files)),
      state_(std::make_unique<State>()),
      staged_(std::make_unique<Staged>()),
      reads_({&loading_, &state_mutex_, &state_, [this] { await_queued(); },
              [this] { take_direct(); }}) {}

Journal::~Journal() {
    if (loader_.joinable()) {
        loading_.abandon();
        loader_.join();
    }
    if (writer_.joinable()) {
        {
            std::lock_guard lock(queue_mutex_);
            writer_stopping_ = true;
        }
        queue_filled_.notify_all();
        writer_.join();
    }
    if (reaper_.joinable()) {
        {
            std::lock_guard lock(reap_mutex_);
            reaper_stopping_ = true;
        }
        reap_wanted_.notify_all();
        reaper_.join();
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
        // A reclaim under way when `stopping` was set may still have moved records and waited
        // for their flush; only now is nothing left to come.
        {
            std::lock_guard lock(state_mutex_);
            state_->flusher_stopping = true;
        }
        flush_wanted_.notify_all();
        flusher_.join();
    }
    // A spare left behind is replaced by the next opening.
    if (state_->spare >= 0) ::close(state_->spare);
    if (state_->active) {
        // Every post is in the state by now; past its end lie only the zeros of a filled spare.
        std::lock_guard lock(state_mutex_);
        close_direct();
        cut_zeros(state_->active->fd(), state_->active_length);
    }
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
    auto journal = opening(directory, std::move(account), limit, std::move(files));
    journal->replay();
    journal->start_threads();
    return journal;
}

std::shared_ptr<Journal> Journal::open_unloaded(const fs::path& directory, std::string account,
                                                std::uint64_t limit,
                                                std::shared_ptr<FileLayer> files) {
    auto journal = opening(directory, std::move(account), limit, std::move(files));
    journal->state_->loading = true;
    journal->loading_.close();
    journal->start_threads();
    return journal;
}

void Journal::start_loading(std::function<void(std::exception_ptr)> finished,
                            std::chrono::milliseconds pause) {
    loader_ = std::thread([this, finished = std::move(finished), pause] {
        if (loading_.load(pause, [this] { replay(); }, finished)) return;
        // Abandoned before it began: nothing may wait for a load that will not come.
        end_load(false);
    });
}

std::shared_ptr<Journal> Journal::opening(const fs::path& directory, std::string account,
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

    // The owner alone saves the checkpoint: what an earlier, killed owner left unfinished goes.
    clients::catalog::remove_unfinished_saves(directory);
    clients::catalog::DiskSnapshotStore checkpoint(directory / "checkpoint.json",
                                                   journal->account_ + "/audit-checkpoint", nullptr);
    std::uint64_t active_segment = 0;
    if (auto document = checkpoint.load()) {
        // Every checkpoint names both: one that lacks either was damaged, and read with a
        // stand-in it would have the opening skip segments or hand out sequences again.
        auto read = [&document](const char* name) {
            const auto it = document->is_object() ? document->find(name) : document->end();
            if (it == document->end() || !it->is_number_unsigned()) {
                throw AwsError::internal("Catalog is corrupt: checkpoint.json");
            }
            return it->get<std::uint64_t>();
        };
        active_segment = read("activeSegment");
        journal->state_->checkpoint_next = read("nextSequence");
    }
    journal->open_segments(active_segment);
    return journal;
}

void Journal::start_threads() {
    direct_ = std::make_unique<Direct>();
    flusher_ = std::thread([this] { run_flusher(); });
    maintainer_ = std::thread([this] { run_maintainer(); });
    preparer_ = std::thread([this] { run_preparer(); });
    reaper_ = std::thread([this] { run_reaper(); });
    writer_ = std::thread([this] { run_writer(); });
}

// Finds the segments, checks what needs no record (names, sizes, the byte bound), and reads the
// last one: its frames' checksums, its torn tail (cut here, before the next append lands after
// it) and the highest sequence of the records put since the checkpoint. Sequences only grow
// apart from an intent's completion and a record a reclaim moved forward (which saves the
// checkpoint with the next sequence first), so that is the highest of the last segment that
// holds a Put frame, unless the checkpoint names a higher one.
void Journal::open_segments(std::uint64_t active_segment) {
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
    for (const auto& [path, number] : segments) {
        safe(path);
        std::error_code size_error;
        auto size = fs::file_size(path, size_error);
        if (size_error) throw storage_failure();
        auto segment = std::make_shared<const Segment>(number, open_file(path, false));
        // A segment made from a spare filled with zeros, active when the process ended: the
        // zeros past its last frame are cut, as a close would have cut them. No frame ends
        // with a zero byte, so nothing written is cut; a frame left unfinished before them is
        // judged below as any other.
        if (size == kSegmentRollBytes) {
            const auto end = end_before_zeros(*segment, size);
            if (end > 0 && end < size) {
                if (::ftruncate(segment->fd(), static_cast<off_t>(end)) != 0 ||
                    !files_->sync(segment->fd())) {
                    throw storage_failure();
                }
                size = end;
            }
        }
        if (saturating_add(counted, size) > bound) {
            throw AwsError::internal("Audit journal exceeds recovery byte bound");
        }
        counted = saturating_add(counted, size);
        if (size == 0) throw AwsError::internal("Empty audit segment");
        state.unread.push_back({path, std::move(segment), size});
    }
    state.next_sequence = state.checkpoint_next;
    if (state.unread.empty()) {
        state.opened_next = state.next_sequence;
        return;
    }

    auto& last = state.unread.back();
    std::optional<std::uint64_t> newest;
    {
        const int fd = last.segment->fd();
        auto bytes = last.segment->read(0, last.length);
        std::size_t offset = 0;
        bool torn = false;
        // A post its caller was writing when the process died: none of its frame written (a
        // hole reads as zeros), or not its body's last byte (a body ends with '}'). Posts
        // reserved after it may be whole and answered: the frames up to the next sound one
        // become a filler that changes nothing, or the segment is cut there when none follows.
        // Only this close to the end (kDirectWindow bounds how far such a post lies from it);
        // elsewhere it is damage as any other.
        const auto left_unfinished = [&bytes](std::size_t at) {
            if (bytes.size() - at > kDirectWindow + kDirectFrameBound) return false;
            const auto length = frame_field(bytes.data() + at);
            if (length == 0) return frame_field(bytes.data() + at + 4) == 0;
            return length <= kMaxFrameBody && bytes.size() - at - kFrameOverhead >= length &&
                   bytes[at + kFrameOverhead + length - 1] == '\0';
        };
        bool filled = false;
        while (offset < bytes.size()) {
            const std::size_t remaining = bytes.size() - offset;
            if (remaining < kFrameOverhead) {
                torn = true;
                break;
            }
            if (offset > 0 && left_unfinished(offset)) {
                const auto next = good_frame_after(bytes, offset);
                if (!next) {
                    torn = true;
                    break;
                }
                if (*next - offset < kFillerBytes) throw quarantine(last.path);
                const auto filler = filler_frame(*next - offset);
                if (!files_->write_at(fd, filler, offset)) throw storage_failure();
                bytes.replace(offset, filler.size(), filler);
                filled = true;
                ++state.tail_repairs;
            }
            const std::uint32_t length = frame_field(bytes.data() + offset);
            if (length > kMaxFrameBody) throw quarantine(last.path);
            if (remaining - kFrameOverhead < length) {
                torn = true;
                break;
            }
            const std::string_view body(bytes.data() + offset + kFrameOverhead, length);
            if (frame_field(bytes.data() + offset + 4) != crc32_of(body)) throw quarantine(last.path);
            try {
                if (offset == 0) {
                    check_header(decode_frame_body(body), account_);
                } else if (auto sequence = put_sequence(body)) {
                    newest = std::max(newest.value_or(0), *sequence);
                }
            } catch (const std::invalid_argument&) {
                throw quarantine(last.path);
            }
            offset += kFrameOverhead + length;
        }
        if (filled && !files_->sync(fd)) throw storage_failure();
        if (torn) {
            if (good_frame_after(bytes, offset)) throw quarantine(last.path);
            if (::ftruncate(fd, static_cast<off_t>(offset)) != 0 || !files_->sync(fd)) {
                throw storage_failure();
            }
            ++state.tail_repairs;
            if (offset == 0) throw AwsError::internal("Empty audit segment");
        }
        last.length = offset;
    }
    // Only receipts since the last roll: the segments before tell, back to the checkpoint's.
    for (auto it = std::next(state.unread.rbegin()); !newest && it != state.unread.rend(); ++it) {
        newest = newest_put(it->segment->read(0, it->length));
    }
    if (newest) state.next_sequence = std::max(state.next_sequence, *newest + 1);
    state.opened_next = state.next_sequence;

    for (const auto& unread : state.unread) {
        if (::lseek(unread.segment->fd(), 0, SEEK_END) < 0) throw storage_failure();
        state.bytes += unread.length;
        state.disk_bytes += unread.length;
        state.generation[unread.segment->number()].bytes = unread.length;
        state.segment = unread.segment->number();
    }
    state.active = last.segment;
    state.active_length = last.length;
    state.bytes_after_rewrite = state.disk_bytes;
}

// Reads the records of the segments `open_segments` found into the state. Each segment is read
// and its frames decoded without the state lock; its records are then stored under it, so that
// appends go on between segments.
void Journal::replay() {
    std::vector<UnreadSegment> unread;
    std::uint64_t next = 1;
    {
        std::lock_guard lock(state_mutex_);
        unread = std::exchange(state_->unread, {});
        next = state_->checkpoint_next;
    }
    try {
        replay_segments(unread, next);
    } catch (...) {
        end_load(false);
        throw;
    }
    end_load(true);
}

void Journal::replay_segments(const std::vector<UnreadSegment>& unread, std::uint64_t next) {
    // A roll does not wait for the flush of the segment it leaves, so a crash may leave torn
    // tails in the segments before the last (at most kRetiringBound of them; the opening cut the
    // last one's). Each is cut, but only once the last segment is read and every Put frame after
    // the tear came after it: a new record numbered past every sequence replayed before it, or
    // a record replayed before it put again (an intent's completion, a record moved forward).
    struct TornTail {
        SegmentPtr segment;
        fs::path path;
        std::size_t offset;
        std::uint64_t next_sequence;
    };
    std::vector<TornTail> torn;
    using Step = std::variant<StoredPtr, ReceiptFrame, DropFrame>;
    std::vector<Step> steps;
    for (std::size_t index = 0; index < unread.size(); ++index) {
        const fs::path& path = unread[index].path;
        const SegmentPtr& segment = unread[index].segment;
        const std::uint64_t size = unread[index].length;
        const bool last = index + 1 == unread.size();
        const auto bytes = segment->read(0, size);

        std::size_t offset = 0;
        bool first = true;
        // Whether this segment may keep a torn tail until the last one is read.
        const bool retiring = !last && unread.size() - index <= kRetiringBound + 1;
        bool tail_torn = false;
        auto corrupt = [&]() { throw quarantine(path); };
        auto torn_tail = [&]() {
            if (good_frame_after(bytes, offset)) corrupt();
            if (retiring && offset > 0) {
                tail_torn = true;
            } else {
                corrupt();
            }
        };
        steps.clear();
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
            if (first && !std::holds_alternative<HeaderFrame>(frame)) {
                throw AwsError::internal("Audit schema or account mismatch");
            }
            first = false;
            if (auto* header = std::get_if<HeaderFrame>(&frame)) {
                check_header(*header, account_);
            } else if (auto* put = std::get_if<PutFrame>(&frame)) {
                steps.emplace_back(recovered(*put->record, segment, offset, body));
            } else if (auto* receipt = std::get_if<ReceiptFrame>(&frame)) {
                steps.emplace_back(std::move(*receipt));
            } else if (auto* drop = std::get_if<DropFrame>(&frame)) {
                steps.emplace_back(std::move(*drop));
            }
            offset += kFrameOverhead + length;
        }

        std::lock_guard lock(state_mutex_);
        auto& state = *state_;
        for (auto& step : steps) {
            if (auto* record = std::get_if<StoredPtr>(&step)) {
                const auto sequence = (*record)->sequence();
                if (!torn.empty() && sequence < torn.back().next_sequence) {
                    const auto prior = state.at(sequence);
                    // Only a record replayed before may come again: an intent's completion,
                    // or a record of a change a reclaim moved forward.
                    if (!prior || prior->id() != (*record)->id()) {
                        throw quarantine(torn.back().path);
                    }
                }
                next = std::max(next, sequence + 1);
                // A record put again under another sequence while its id was held (a post its
                // caller wrote) was idempotent there, its frame counted as evicted at once.
                if (const auto* held = state.find((*record)->id());
                    held && held->sequence() != sequence && !held->intent()) {
                    const auto cost = (*record)->frame_cost();
                    state.bytes -= std::min<std::uint64_t>(state.bytes, cost);
                    state.generation[segment->number()].evicted += cost;
                    continue;
                }
                state.store(std::move(*record));
            } else if (auto* receipt = std::get_if<ReceiptFrame>(&step)) {
                state.apply_receipt(receipt->id, receipt->receipt);
            } else if (auto* drop = std::get_if<DropFrame>(&step)) {
                state.drop(drop->id);
            }
        }
        if (tail_torn) {
            // Counted whole by the opening: the tail is not.
            const auto cut = size - offset;
            state.bytes -= std::min(state.bytes, cut);
            state.disk_bytes -= std::min(state.disk_bytes, cut);
            state.bytes_after_rewrite -= std::min(state.bytes_after_rewrite, cut);
            state.generation[segment->number()].bytes = offset;
            torn.push_back(TornTail{segment, path, offset, next});
        }
    }
    std::lock_guard lock(state_mutex_);
    auto& state = *state_;
    // Appends since the opening were numbered from what it found: none may meet a stored record.
    if (state.loading && next > state.opened_next) {
        throw AwsError::internal("Audit journal sequences overlap");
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
}

void Journal::end_load(bool loaded) {
    {
        std::lock_guard lock(state_mutex_);
        if (!state_->loading && state_->load_failed == !loaded) return;
        state_->loading = false;
        state_->load_failed = state_->load_failed || !loaded;
        // What came in while the records loaded may have taken the journal past its limit: the
        // oldest records, now all known, make room again.
        if (loaded) evict_for(*state_, 0, 0, false, 0);
    }
    reclaim_wanted_.notify_all();
}

nlohmann::json Journal::status(std::int64_t now_ms) const {
    loading_.pass();
    await_queued();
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
                          {"rejectedAdmissions",
                           state.rejected_admissions + quick_refusals_.load(std::memory_order_relaxed)},
                          {"tailRepairs", state.tail_repairs},
                          {"undeliveredEvictions", state.undelivered_evictions}};
}

void Journal::redrive(const std::string& id) {
    loading_.pass();
    await_queued();
    StoredPtr record;
    {
        std::lock_guard lock(state_mutex_);
        if (const auto* found = state_->find(id)) record = state_->at(found->sequence());
    }
    if (!record) throw AwsError("ResourceNotFound", "Unknown audit event", 404);
    // The record is owed again once its receipts are in: changes are admitted under the state
    // lock until then.
    const CreditShut shut(*this);
    for (const auto& receipt : record->receipts()) {
        if (!receipt.dead_letter) continue;
        DeliveryReceipt reset;
        reset.destination = receipt.destination;
        reset.last_error = receipt.last_error;
        reset.redriven_at_ms = 0;
        this->receipt(record->id(), reset);
    }
    take_direct();
}

}  // namespace quoravin::services::observability::journal
