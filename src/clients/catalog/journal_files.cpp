/*
 * Moves journal bytes through raw descriptors. Positional writes and segment reads loop over
 * pwrite and pread until the whole range is done, so they neither use nor move the file position
 * that appends depend on. Writes and syncs report failure as false, while a segment read throws.
 */
#include "clients/catalog/journal_files.hpp"

#include <unistd.h>

#include <cerrno>

#include "clients/catalog/files.hpp"
#include "clients/write_all.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog {

namespace {

class SystemJournalFiles final : public JournalFiles {
public:
    bool write(int fd, std::string_view bytes) override { return write_all(fd, bytes); }
    bool write_at(int fd, std::string_view bytes, std::uint64_t offset) override {
        while (!bytes.empty()) {
            // The kernel may take fewer bytes than asked, so view and offset advance together: 60
            // of 100 bytes taken at 4096 leaves 40 for 4156.
            const auto n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    bool sync(int fd) override { return sync_data(fd); }
};

}  // namespace

std::shared_ptr<JournalFiles> JournalFiles::system() {
    static const auto files = std::make_shared<SystemJournalFiles>();
    return files;
}

JournalSegment::~JournalSegment() { ::close(fd_); }

std::string JournalSegment::read(std::uint64_t offset, std::size_t length) const {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        auto n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended inside the range; failing here keeps the zero filler in the
        // buffer from passing as data.
        if (n <= 0) throw AwsError::internal("Audit journal storage failure");
        got += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace quoravin::clients::catalog
