/*
 * Replays a catalog's change log from its segment files, handing each record that counts to a
 * callback. `replay_segments` lists and opens the segments in ascending generation and reads the
 * block at offset 0 of each for its header. `plan` then walks from newest to oldest, because a
 * later header decides how much of an earlier segment counts. A last pass, oldest to newest, scans
 * each segment that counts up to its limit and calls `apply`.
 */
#include "clients/catalog/log_replay.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "clients/catalog/files.hpp"
#include "clients/catalog/paths.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog::log {

namespace {

constexpr std::string_view segment_infix = ".log.";

std::optional<std::uint64_t> parse_generation(std::string_view digits) {
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 bits, so the loop
    // below cannot overflow. Refusing a leading zero gives each generation one spelling: "7"
    // parses, "07" and "0" do not.
    if (digits.empty() || digits.size() > 19 || digits.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

AwsError unreadable() { return AwsError::internal("Cannot read catalog log"); }

AwsError corrupt(const SegmentFile& segment, std::uint64_t offset) {
    return AwsError::internal(fmt::format("Catalog log is corrupt: {} at offset {}",
                                          segment.path.filename().string(), offset));
}

AwsError checkpoint_missing(std::string_view name, const SegmentFile& segment,
                           std::string_view where) {
    return AwsError::internal(fmt::format("Catalog checkpoint missing: {}.json ({} {})", name,
                                          segment.path.filename().string(), where));
}

struct OpenSegment {
    SegmentFile file;
    FileDescriptor fd;
    std::uint64_t size = 0;
    std::optional<Predecessor> header;
    // How far the segment is read, and whether a bad block before that refuses the start.
    std::uint64_t limit = 0;
    bool strict = true;
    bool skipped = false;
    bool headerless = false;  // after the newest segment with a header

    SegmentReader reader() const {
        return [fd = fd.get()](std::uint64_t offset, std::size_t length, std::string& out) {
            out.resize(length);
            std::size_t got = 0;
            // `pread` may return fewer bytes than asked, so the loop goes on from `got`; 0 means
            // the file ended early and counts as a failure.
            while (got < length) {
                const ssize_t n = ::pread(fd, out.data() + got, length - got,
                                          static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                got += static_cast<std::size_t>(n);
            }
            return true;
        };
    }
};

OpenSegment open_segment(const SegmentFile& file) {
    OpenSegment segment;
    segment.file = file;
    segment.fd = FileDescriptor(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!segment.fd) {
        if (errno == ELOOP) throw AwsError::internal("Symlinks are not allowed in catalog paths");
        throw unreadable();
    }
    struct stat status {};
    if (::fstat(segment.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) throw unreadable();
    segment.size = static_cast<std::uint64_t>(status.st_size);
    return segment;
}

// Decides, newest first, how much of each segment counts (see replay_segments).
void plan(std::vector<OpenSegment>& segments) {
    std::size_t newest = segments.size();
    for (std::size_t i = segments.size(); i-- > 0;) {
        if (segments[i].header) {
            newest = i;
            break;
        }
    }
    // Segments after the newest with a header never got one to disk: nothing in them counts.
    for (std::size_t i = newest == segments.size() ? 0 : newest + 1; i < segments.size(); ++i) {
        segments[i].skipped = true;
        segments[i].headerless = true;
    }
    // With no header at all, every segment is now skipped and headerless, and `replay_segments`
    // accepts each only if it is torn from offset 0.
    if (newest == segments.size()) return;
    segments[newest].limit = segments[newest].size;
    segments[newest].strict = false;
    std::optional<Predecessor> expected = segments[newest].header;
    // Example: of segments 1 to 4, 4 has no header and 3 names generation 1 with length 500.
    // Segment 4 was skipped above and 3 is read to its size; here 2 is skipped, as 2 > 1, and 1
    // gets limit 500. A header naming generation 0 voids all older segments.
    for (std::size_t i = newest; i-- > 0;) {
        OpenSegment& segment = segments[i];
        const std::uint64_t generation = segment.file.generation;
        if (expected && generation > expected->generation) {
            segment.skipped = true;
            continue;
        }
        // The named length stops the scan before bytes the successor did not count, such as a torn
        // tail. If the named generation is not on disk, an older segment must be good to its end.
        segment.limit =
            expected && generation == expected->generation ? expected->length : segment.size;
        // Only a segment that counts may set this; the header of a skipped one is void with it.
        expected = segment.header;
    }
}

}  // namespace

std::string segment_file_name(std::string_view name, std::uint64_t generation) {
    return fmt::format("{}{}{}", name, segment_infix, generation);
}

std::optional<std::uint64_t> segment_generation(std::string_view file_name,
                                                std::string_view name) {
    if (!file_name.starts_with(name)) return std::nullopt;
    file_name.remove_prefix(name.size());
    if (!file_name.starts_with(segment_infix)) return std::nullopt;
    // All that follows the first infix must be digits, so "a.log.b.log.3" is no segment of "a" but
    // is one of "a.log.b".
    return parse_generation(file_name.substr(segment_infix.size()));
}

bool is_segment_file_name(std::string_view file_name) {
    const auto infix = file_name.rfind(segment_infix);
    return infix != std::string_view::npos && infix > 0 &&
           parse_generation(file_name.substr(infix + segment_infix.size())).has_value();
}

std::vector<SegmentFile> list_segments(const std::filesystem::path& directory,
                                       std::string_view name) {
    std::vector<SegmentFile> segments;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return segments;
        throw unreadable();
    }
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        const std::string file_name = entries->path().filename().string();
        if (const auto generation = segment_generation(file_name, name)) {
            segments.push_back({*generation, entries->path()});
        }
    }
    // A failed `increment` yields the end iterator, so the loop stops as if done; without this
    // check a partial listing would pass for the whole log.
    if (error) throw unreadable();
    std::sort(segments.begin(), segments.end(),
              [](const auto& a, const auto& b) { return a.generation < b.generation; });
    return segments;
}

// `apply` runs while later blocks are still unchecked, so records may already have been handed
// over when this throws; the caller must not take them for the whole log.
Replayed replay_segments(const std::filesystem::path& directory, std::string_view name,
                         std::string_view name_space, const protection::SecretProtector* protector,
                         bool checkpointed,
                         const std::function<void(std::string_view record)>& apply) {
    reject_symlink(directory);
    std::vector<OpenSegment> segments;
    for (const auto& file : list_segments(directory, name)) {
        segments.push_back(open_segment(file));
        OpenSegment& segment = segments.back();
        if (const auto first = read_block(segment.reader(), segment.size,
                                          Place{file.generation, 0}, name_space, protector)) {
            segment.header = first->header;
        }
    }
    plan(segments);
    // The first segment that counts names what came before it: a segment since removed, whose
    // changes only a checkpoint holds.
    std::optional<Predecessor> before;
    for (const auto& segment : segments) {
        if (segment.skipped) continue;
        if (segment.header && segment.header->generation != 0) before = segment.header;
        break;
    }
    const bool needs_checkpoint = before && !checkpointed;

    Replayed replayed;
    if (!segments.empty()) replayed.last_generation = segments.back().file.generation;
    // A crash tears only what was written after the last flush: the block being written, cut
    // short or left as zeros, with nothing good after it. Every other bad block is damage, and
    // reading past it would drop acknowledged changes for good; this is the one place where a
    // bad block is let go.
    const auto torn_at = [&](const OpenSegment& segment, std::uint64_t offset) {
        return torn_tail(segment.reader(), segment.size, offset) &&
               !good_block_after(segment.reader(), segment.size, segment.file.generation, offset,
                                 name_space, protector);
    };
    for (const auto& segment : segments) {
        // Must come before the skip below: a headerless segment is also marked skipped and would
        // otherwise go unchecked.
        if (segment.headerless && !torn_at(segment, 0)) throw corrupt(segment.file, 0);
        if (segment.skipped) continue;
        const std::uint64_t end = scan_segment(
            segment.reader(), segment.size, segment.file.generation, segment.limit, name_space,
            protector, [&](const Block& block) {
                // Checked before `apply`, so the caller gets no records from a history that lacks
                // its start. A block without records, such as a header, passes.
                if (needs_checkpoint && !block.records.empty()) {
                    throw checkpoint_missing(name, segment.file,
                                             fmt::format("begins at change {}",
                                                         block.first_sequence));
                }
                for (const auto record : block.records) {
                    // The record is a view into the block's plaintext, so `apply` must copy what
                    // it keeps beyond the block's life.
                    apply(record);
                    replayed.bytes += record.size();
                }
                if (!block.records.empty()) {
                    replayed.last_sequence = block.first_sequence + block.records.size() - 1;
                }
            });
        // Example: the newest segment has 1000 bytes and its last good block ends at 900. A torn
        // rest is let go and the tail gets length 900, so a successor that names it sets the limit
        // to 900 at the next replay. In an older segment the same gap refuses the start.
        if (end != segment.limit && (segment.strict || !torn_at(segment, end))) {
            throw corrupt(segment.file, end);
        }
        if (end > 0) replayed.tail = Predecessor{segment.file.generation, end};
    }
    // Reached only when the segments that count held no records, so there is no change number to
    // report.
    if (needs_checkpoint) {
        const auto first = std::find_if(segments.begin(), segments.end(),
                                        [](const auto& segment) { return !segment.skipped; });
        throw checkpoint_missing(
            name, first->file, "begins after " + segment_file_name(name, before->generation));
    }
    return replayed;
}

}  // namespace quoravin::clients::catalog::log
