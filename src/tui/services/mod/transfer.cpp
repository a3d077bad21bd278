/*
 * Moves file bytes between the local disk and the client's streaming exchange. An upload checks
 * and hashes the source, rewinds it, signs the call with that digest and then streams the same
 * descriptor as the body. A download signs first, streams the reply into a temporary file opened
 * on demand, and gives that file its final name after a successful fsync. Failures raised here are
 * ApiErrors with fixed texts, and destructors close the descriptors and remove the temporary path
 * on every exit.
 */
#include "tui/services/mod/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/os_random.hpp"
#include "clients/unique_fd.hpp"
#include "clients/write_all.hpp"
#include "models/hex.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::tui::services {

namespace {

using clients::aws_http::ApiError;

// Removes the temporary download path however the download ends; a failed removal is ignored.
struct PartCleanup {
    std::string path;
    explicit PartCleanup(std::string chosen) : path(std::move(chosen)) {}
    // A copy would unlink the same path when it dies, while the original may still need the file.
    PartCleanup(const PartCleanup&) = delete;
    PartCleanup& operator=(const PartCleanup&) = delete;
    // After a rename the path is gone and this call simply fails; after a link it drops the extra
    // name and the destination keeps the data.
    ~PartCleanup() { ::unlink(path.c_str()); }
};

constexpr std::size_t kHashBuffer = 65536;
constexpr std::size_t kUploadChunk = 4096;

// Up to `capacity` bytes of the upload source; 0 at its end.
std::size_t read_some(int fd, char* into, std::size_t capacity) {
    for (;;) {
        auto got = ::read(fd, into, capacity);
        // A signal can interrupt the read before any byte has moved, so the read is repeated
        // instead of reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ApiError::local("Cannot read upload source");
        return static_cast<std::size_t>(got);
    }
}

void rewind(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) throw ApiError::local("Cannot rewind upload source");
}

// The SHA-256 of the first `size` bytes in lower-case hexadecimal; a file that ends sooner is a
// read failure.
std::string digest_of(int fd, std::uint64_t size) {
    auto digest = quoravin::services::s3::checksum::RunningDigest::sha256();
    std::vector<char> buffer(kHashBuffer);
    // Each request is capped at what is left: for 70000 bytes, a full first read of 65536 leaves a
    // second request of 4464. Short reads just add rounds, and size 0 gives the digest of no
    // bytes.
    for (std::uint64_t done = 0; done < size;) {
        auto got = read_some(
            fd, buffer.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done)));
        if (got == 0) throw ApiError::local("Cannot read upload source");
        digest.update(buffer.data(), got);
        done += got;
    }
    return quoravin::models::hex::encode(digest.finish());
}

std::string part_path(const std::string& destination) {
    auto uuid = clients::catalog::random_uuid();
    if (!uuid) throw ApiError::local("Cannot create destination temporary file");
    auto parent = std::filesystem::path(destination).parent_path();
    // A bare name such as "copy.bin" has an empty parent. The temporary file must share the
    // destination's file system, because link and rename cannot cross from one to another.
    if (parent.empty()) parent = ".";
    return (parent / (".quoravin-" + *uuid + ".part")).string();
}

}  // namespace

void upload(const clients::aws_http::AwsHttp& client, const std::string& region,
            clients::aws_http::Call call, const std::string& source, std::stop_token stop) {
    clients::UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw ApiError::local("Cannot open upload source");
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw ApiError::local("Cannot inspect upload source");
    if (!S_ISREG(info.st_mode)) throw ApiError::local("Upload source must be a regular file");
    // The body is exactly the size that was hashed: a file that grows afterwards sends its size
    // at the time of the hash, one that shrinks fails as a read failure.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    auto digest = digest_of(file.get(), size);
    // Hashing left the offset at `size`; without this the first body read would find the end of
    // the file.
    rewind(file.get());
    call.headers["x-amz-content-sha256"] = digest;
    call.headers["content-length"] = std::to_string(size);
    call.body.clear();
    auto request = client.sign(region, call, std::chrono::system_clock::now(), digest);
    clients::aws_http::Streaming streaming;
    streaming.length = size;
    // The lambda borrows the descriptor; `file` owns it and stays open until the blocking stream
    // call has returned.
    streaming.read = [fd = file.get()](char* into, std::size_t capacity) {
        auto got = read_some(fd, into, std::min(capacity, kUploadChunk));
        // The length is already announced in the headers, so an early end of file cannot pass for
        // the end of the body.
        if (got == 0) throw ApiError::local("Cannot read upload source");
        return got;
    };
    streaming.rewind = [fd = file.get()] { rewind(fd); };
    client.stream(request, clients::aws_http::wire_path(call), true, streaming, std::move(stop));
}

void download(const clients::aws_http::AwsHttp& client, const std::string& region,
              clients::aws_http::Call call, const std::string& destination, bool overwrite,
              std::stop_token stop) {
    struct stat existing {};
    // This refuses before anything is sent. A destination that appears later is still caught by
    // the link below.
    if (!overwrite && ::stat(destination.c_str(), &existing) == 0)
        throw ApiError::local("Destination exists; confirm overwrite first");
    // Declared before `file`, so it is destroyed after it: the descriptor closes first, then the
    // path is removed.
    PartCleanup part{part_path(destination)};
    auto request = client.sign(region, call, std::chrono::system_clock::now());
    // Created once the reply is accepted: with its first chunk, or after an empty body.
    clients::UniqueFd file;
    auto created = [&]() -> int {
        if (!file) {
            // O_EXCL makes the open fail if the path already exists, so another file's contents
            // are not overwritten.
            file.reset(::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!file) throw ApiError::local("Cannot create destination temporary file");
        }
        return file.get();
    };
    clients::aws_http::Streaming streaming;
    streaming.write = [&](std::string_view chunk) {
        if (!clients::write_all(created(), chunk)) throw ApiError::local("Cannot write download");
    };
    streaming.deadline = "Download deadline exceeded";
    streaming.interrupted = "Download interrupted";
    client.stream(request, clients::aws_http::wire_path(call), false, streaming, std::move(stop));
    // For an empty body this call is what creates the file. Syncing comes before publishing, so
    // the destination does not get its name ahead of its data.
    if (::fsync(created()) != 0) throw ApiError::local("Cannot finish download");
    file.reset();
    if (overwrite) {
        if (::rename(part.path.c_str(), destination.c_str()) != 0)
            throw ApiError::local("Cannot replace destination");
    } else if (::link(part.path.c_str(), destination.c_str()) != 0) {
        // link refuses an existing name, which keeps the no-overwrite promise even for a file
        // created during the download.
        throw ApiError::local("Destination exists or cannot be published");
    }
}

}  // namespace quoravin::tui::services
