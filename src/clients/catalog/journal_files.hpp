// The file layer under the audit journal: the calls whose timing and failure decide what a
// record's writer learns (writing frames, at the end or at a place; making them durable), behind
// an interface so that tests can fail or hold them on demand, and the open segment files that
// records point into. The system layer is stateless and safe from any thread; a JournalSegment
// is immutable once opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quoravin::clients::catalog {

class JournalFiles {
public:
    virtual ~JournalFiles() = default;
    // Writes every byte at the file's current end in as few calls as the kernel allows; false on
    // any failure (part of the bytes may then be in the file).
    virtual bool write(int fd, std::string_view bytes) = 0;
    // Writes every byte at `offset`, leaving the file's position alone; false on any failure
    // (part of the bytes may then be in the file).
    virtual bool write_at(int fd, std::string_view bytes, std::uint64_t offset) = 0;
    // Flushes what was written to the file to stable storage (fdatasync); false on failure.
    virtual bool sync(int fd) = 0;

    // The real file layer.
    static std::shared_ptr<JournalFiles> system();
};

// One open segment file. Records point into it for their payload, so a segment stays open (and
// readable after compaction unlinked it) while any record or reader holds it.
class JournalSegment {
public:
    JournalSegment(std::uint64_t number, int fd) : number_(number), fd_(fd) {}
    JournalSegment(const JournalSegment&) = delete;
    JournalSegment& operator=(const JournalSegment&) = delete;
    ~JournalSegment();

    std::uint64_t number() const { return number_; }
    int fd() const { return fd_; }
    // `length` bytes at `offset`; throws AwsError "Audit journal storage failure" when they
    // cannot all be read.
    std::string read(std::uint64_t offset, std::size_t length) const;

private:
    const std::uint64_t number_;
    const int fd_;
};

using JournalSegmentPtr = std::shared_ptr<const JournalSegment>;

}  // namespace quoravin::clients::catalog
