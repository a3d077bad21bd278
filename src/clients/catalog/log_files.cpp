/*
 * Carries out the change log's file operations as system calls on raw descriptors, which the
 * caller owns from create or open_for_sync until it passes them to close. Failures come back as -1
 * or false.
 */
#include "clients/catalog/log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "clients/catalog/files.hpp"
#include "clients/write_all.hpp"

namespace quoravin::clients::catalog {

namespace {

class SystemLogFiles final : public LogFiles {
public:
    int create(const std::filesystem::path& path) override {
        // O_EXCL makes an existing path fail rather than be reused. O_APPEND sends each write to
        // the current end, which after a truncate is the new, shorter end.
        FileDescriptor file(::open(path.c_str(),
                                   O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   0600));
        // The umask may have narrowed the mode; the file is exactly owner read-write.
        if (!file || ::fchmod(file.get(), 0600) != 0) return -1;
        // Ownership passes to the caller here; on the failed path above, the wrapper closes the
        // descriptor itself.
        return file.release();
    }
    int open_for_sync(const std::filesystem::path& path) override {
        return ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    bool write(int fd, std::string_view bytes) override { return write_all(fd, bytes); }
    bool sync(int fd) override { return sync_data(fd); }
    bool truncate(int fd, std::uint64_t length) override {
        // Success needs both steps, so true means the cut was also flushed.
        return ::ftruncate(fd, static_cast<off_t>(length)) == 0 && sync(fd);
    }
    void close(int fd) override { FileDescriptor closing(fd); }
    bool remove(const std::filesystem::path& path) override {
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    bool sync_directory(const std::filesystem::path& directory) override {
        return catalog::sync_directory(directory);
    }
};

}  // namespace

std::shared_ptr<LogFiles> LogFiles::system() {
    static const auto files = std::make_shared<SystemLogFiles>();
    return files;
}

}  // namespace quoravin::clients::catalog
