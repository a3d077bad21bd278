// The file calls of the change log whose failure decides what a change's caller learns: making a
// segment, appending, flushing, cutting back and removing. Behind an interface so that tests can
// fail any of them on demand. The system layer is stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace quoravin::clients::catalog {

class LogFiles {
public:
    LogFiles() = default;
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;
    virtual ~LogFiles() = default;

    // Creates a new file for appending (exclusive, O_NOFOLLOW, mode exactly 0600); the
    // descriptor or -1.
    virtual int create(const std::filesystem::path& path) = 0;
    // Opens a file made by `create` once more, for flushing alone: a descriptor of its own, so
    // that each of several flushes running at once learns of every write-back failure after it
    // opened. The descriptor or -1.
    virtual int open_for_sync(const std::filesystem::path& path) = 0;
    // Appends every byte; false on any failure (part of them may then be in the file).
    virtual bool write(int fd, std::string_view bytes) = 0;
    // fdatasync; false on failure.
    virtual bool sync(int fd) = 0;
    // Cuts the file back to `length` bytes and flushes; false on failure.
    virtual bool truncate(int fd, std::uint64_t length) = 0;
    virtual void close(int fd) = 0;
    // Removes a file; false on failure (a missing file counts as removed).
    virtual bool remove(const std::filesystem::path& path) = 0;
    virtual bool sync_directory(const std::filesystem::path& directory) = 0;

    // The real file layer.
    static std::shared_ptr<LogFiles> system();
};

}  // namespace quoravin::clients::catalog
