#include "tui/services/mod/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

#include "clients/catalog/os_random.hpp"
#include "models/digest.hpp"

namespace quoravin::tui::services {

namespace {

using clients::aws_http::ApiError;

// Closes the descriptor when the transfer ends.
struct TransferFd {
    int fd = -1;
    explicit TransferFd(int opened) : fd(opened) {}
    TransferFd(const TransferFd&) = delete;
    TransferFd& operator=(const TransferFd&) = delete;
    ~TransferFd() {
        if (fd >= 0) ::close(fd);
    }
};

// Removes the temporary download path however the download ends; a failed removal is ignored.
struct PartCleanup {
    std::string path;
    explicit PartCleanup(std::string chosen) : path(std::move(chosen)) {}
    PartCleanup(const PartCleanup&) = delete;
    PartCleanup& operator=(const PartCleanup&) = delete;
    ~PartCleanup() { ::unlink(path.c_str()); }
};

// Reads exactly `size` bytes from the start; a short read is a read failure.
std::string read_exactly(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        auto got = ::read(fd, bytes.data() + done, std::min<std::size_t>(size - done, 65536));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw ApiError::local("Cannot read upload source");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string part_path(const std::string& destination) {
    auto uuid = clients::catalog::random_uuid();
    if (!uuid) throw ApiError::local("Cannot create destination temporary file");
    auto parent = std::filesystem::path(destination).parent_path();
    if (parent.empty()) parent = ".";
    return (parent / (".quoravin-" + *uuid + ".part")).string();
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw ApiError::local("Cannot write download");
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

}  // namespace

void upload(const clients::aws_http::AwsHttp& client, const std::string& region,
            clients::aws_http::Call call, const std::string& source, std::stop_token stop) {
    TransferFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) throw ApiError::local("Cannot open upload source");
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw ApiError::local("Cannot inspect upload source");
    if (!S_ISREG(info.st_mode)) throw ApiError::local("Upload source must be a regular file");
    // The body is the very bytes that were hashed: a file that grows afterwards sends its size
    // at the time of the hash, one that shrinks fails as a read failure.
    auto body = read_exactly(file.fd, static_cast<std::size_t>(info.st_size));
    auto digest = models::digest::sha256_hex(body);
    call.headers["x-amz-content-sha256"] = digest;
    call.headers["content-length"] = std::to_string(body.size());
    call.body = std::move(body);
    auto request = client.sign(region, call, std::chrono::system_clock::now(), digest);
    client.response(request, clients::aws_http::wire_path(call), true,
                    clients::aws_http::kReplyBodyLimit, std::move(stop));
}

void download(const clients::aws_http::AwsHttp& client, const std::string& region,
              clients::aws_http::Call call, const std::string& destination, bool overwrite,
              std::stop_token stop) {
    struct stat existing {};
    if (!overwrite && ::stat(destination.c_str(), &existing) == 0)
        throw ApiError::local("Destination exists; confirm overwrite first");
    PartCleanup part{part_path(destination)};
    auto request = client.sign(region, call, std::chrono::system_clock::now());
    auto answer = client.response(request, clients::aws_http::wire_path(call), false,
                                  clients::aws_http::kReplyBodyLimit, std::move(stop));
    {
        TransferFd file(::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.fd < 0) throw ApiError::local("Cannot create destination temporary file");
        write_all(file.fd, answer.body);
        if (::fsync(file.fd) != 0) throw ApiError::local("Cannot finish download");
    }
    if (overwrite) {
        if (::rename(part.path.c_str(), destination.c_str()) != 0)
            throw ApiError::local("Cannot replace destination");
    } else if (::link(part.path.c_str(), destination.c_str()) != 0) {
        throw ApiError::local("Destination exists or cannot be published");
    }
}

}  // namespace quoravin::tui::services
