// Small blocking file primitives of the catalog stores and the audit journal: an owning
// descriptor and whole reads, data syncs and directory syncs that retry interrupted calls (whole
// writes are clients/write_all.hpp). A FileDescriptor is owned by one thread at a time; the
// functions are stateless.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quoravin::clients::catalog {

// Owns one open descriptor and closes it on destruction; -1 means none.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes now; false when close reports an error (for written files, a lost write).
    bool close();

private:
    int fd_ = -1;
};

// Flushes the file's written data to stable storage (fdatasync), retrying interrupted calls;
// false on failure.
[[nodiscard]] bool sync_data(int fd);

// Appends to `out` until end of file or until `limit` bytes have been read; false on a read error.
[[nodiscard]] bool read_up_to(int fd, std::size_t limit, std::string& out);

// Opens the directory and flushes it, so that names created or renamed in it are durable.
[[nodiscard]] bool sync_directory(const std::filesystem::path& directory);

}  // namespace quoravin::clients::catalog
