#include "clients/objects/disk_objects.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include "clients/objects/file_reads.hpp"
#include "clients/unique_fd.hpp"
#include "clients/write_all.hpp"
#include "models/utf8.hpp"
#include "models/uuid.hpp"

namespace quoravin::clients::objects {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerName = ".quoravin-objects";
constexpr std::string_view kMarker = "quoravin objects\n";
constexpr std::string_view kOwnerName = ".owner";
constexpr std::string_view kQuarantineName = ".quarantine";
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
// A large blob's writes are sent to the disk every this many bytes, so the closing fsync finds
// little left to do; reads of more than this tell the kernel to read well ahead.
constexpr std::uint64_t kLargeSpan = std::uint64_t{8} << 20;
// A body of more than `kLargeSpan` is written in blocks of this size by the store's writers, at
// most `kWriteBlocks` of them in flight, while the request's thread reads the blocks after them.
constexpr std::size_t kWriteBlock = kCopyBuffer;
constexpr std::size_t kWriteBlocks = 4;
// A block goes to the file in writes of this size: the kernel then fills the page cache with
// small pages, where one write of the whole block costs a fifth more CPU per byte in zeroing
// the large ones it takes instead.
constexpr std::size_t kWritePiece = std::size_t{64} << 10;
// The writer: the writes of one file take turns on its inode, so a second writer would mostly
// spin on that lock; the bodies being written at once share it.
constexpr std::size_t kWriteThreads = 1;
// Removed blobs whose last descriptor waits to be closed in the background, at most; past that
// the remover closes its own. The threads that close them.
constexpr std::size_t kPendingReleases = 256;
constexpr std::size_t kReleaseThreads = 8;

// Logs the system error behind a failure; callers see only the store's one message.
AwsError failure(std::string_view step, const fs::path& path, int error) {
    spdlog::warn("object store: {} {}: {}", step, path.string(), std::strerror(error));
    return storage_failure();
}

[[noreturn]] void fail(std::string_view step, const fs::path& path) {
    throw failure(step, path, errno);
}

// Runs one public operation, turning anything but the store's own errors into its failure.
template <class F>
auto guarded(std::string_view operation, F&& body) {
    try {
        return body();
    } catch (const AwsError&) {
        throw;
    } catch (const std::exception& error) {
        spdlog::warn("object store: {}: {}", operation, error.what());
        throw storage_failure();
    }
}

// Refuses `path` when it or any ancestor is a symbolic link; missing components are no links.
void reject_symlink(const fs::path& path) {
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path);
    fs::path prefix;
    for (const auto& part : absolute) {
        if (part.empty()) continue;
        prefix /= part;
        struct stat status;
        if (::lstat(prefix.c_str(), &status) != 0) {
            if (errno == ENOENT) return;
            fail("inspecting", prefix);
        }
        if (S_ISLNK(status.st_mode)) throw failure("refusing symbolic link", prefix, ELOOP);
    }
}

void sync_directory(const fs::path& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) fail("opening directory", directory);
    if (::fsync(fd.get()) != 0) fail("syncing directory", directory);
}

void write_or_fail(int fd, const char* data, std::size_t size, const fs::path& path) {
    if (!clients::write_all(fd, std::string_view(data, size))) fail("writing", path);
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::size_t pread_some(int fd, char* data, std::size_t size, std::uint64_t offset,
                       const fs::path& path) {
    const auto done = pread_up_to(fd, data, size, offset);
    if (!done) fail("reading", path);
    return *done;
}

UniqueFd open_regular(const fs::path& path, struct stat& status) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail("opening", path);
    if (::fstat(fd.get(), &status) != 0) fail("inspecting", path);
    if (!S_ISREG(status.st_mode)) throw failure("expecting a regular file", path, EINVAL);
    return fd;
}

// Calls `visit` with each name of the directory (but "." and "..") until it answers false.
void visit_directory(const fs::path& directory,
                     const std::function<bool(std::string_view)>& visit) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) fail("listing", directory);
    if (const int error = visit_entries(dir, visit)) throw failure("listing", directory, error);
}

// The path a blob called `name` is set aside at: the quarantine directory made when missing,
// neither it nor the path a symbolic link.
fs::path quarantine_path(const fs::path& quarantine, std::string_view name) {
    reject_symlink(quarantine);
    std::error_code error;
    fs::create_directories(quarantine, error);
    if (error) throw failure("creating", quarantine, error.value());
    const fs::path destination = quarantine / name;
    reject_symlink(destination);
    return destination;
}

std::vector<std::string> list_directory(const fs::path& directory) {
    std::vector<std::string> names;
    visit_directory(directory, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

std::string new_staging_name() {
    models::uuid::Bytes bytes;
    if (RAND_bytes(bytes.data(), bytes.size()) != 1) {
        throw failure("drawing a staging name", ".", EIO);
    }
    return "." + models::uuid::v4(bytes) + ".tmp";
}

// A UUID in its hyphenated (8-4-4-4-12) or simple (32 digits) form.
bool is_uuid(std::string_view text) {
    return models::uuid::matches(text, models::uuid::Form::hyphenated) ||
           models::uuid::matches(text, models::uuid::Form::compact);
}

bool is_staging_name(std::string_view name) {
    return name.size() >= 5 && name.front() == '.' && name.ends_with(".tmp") &&
           is_uuid(name.substr(1, name.size() - 5));
}

// An interrupted first opening may leave ".owner" without the marker; that root holds no data.
// Stops at the first other name, so that opening a full store reads no more of its directory.
bool holds_data(const fs::path& root) {
    bool found = false;
    visit_directory(root, [&](std::string_view name) {
        found = name != kOwnerName;
        return !found;
    });
    return found;
}

std::string read_marker(const fs::path& marker) {
    reject_symlink(marker);
    struct stat status;
    UniqueFd fd = open_regular(marker, status);
    std::string content(kMarker.size() + 1, '\0');
    content.resize(pread_some(fd.get(), content.data(), content.size(), 0, marker));
    return content;
}

using BodyRead = std::function<std::size_t(char*, std::size_t)>;

// Only starts the writeback of [from, to); the closing fsync still makes it durable.
void start_writeback(int fd, std::uint64_t from, std::uint64_t to) {
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                      SYNC_FILE_RANGE_WRITE);
}

// Copies up to `limit` bytes of the body to `fd`, reading and writing in turn; the bytes copied.
std::uint64_t write_serially(int fd, const fs::path& path, std::uint64_t limit,
                             const BodyRead& read) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, limit)));
    std::uint64_t copied = 0;
    std::uint64_t flushed = 0;
    while (copied < limit) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
        const std::size_t n = read(buffer.data(), want);
        if (n == 0) break;
        write_or_fail(fd, buffer.data(), n, path);
        copied += n;
        if (copied - flushed >= kLargeSpan) {
            start_writeback(fd, flushed, copied);
            flushed = copied;
        }
    }
    return copied;
}

// Writes `data` at `offset` of `fd`, all of it.
void pwrite_or_fail(int fd, std::string_view data, std::uint64_t offset, const fs::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("writing", path);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

// A stream over [offset, end) of an open blob; it ends early if the file was cut short. It also
// reads by position, from several threads at once (pread leaves the descriptor's offset alone).
class FileRangeReader final : public ByteReader, public PositionalReads {
public:
    FileRangeReader(UniqueFd fd, fs::path path, std::uint64_t offset, std::uint64_t end)
        : fd_(std::move(fd)), path_(std::move(path)), start_(offset), limit_(end),
          offset_(offset), end_(end) {}

    std::size_t read(char* buffer, std::size_t size) override {
        const std::uint64_t remaining = end_ - offset_;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining));
        if (want == 0) return 0;
        const std::size_t n = pread_once(buffer, want, offset_);
        offset_ += n;
        if (n == 0) end_ = offset_;
        return n;
    }

    PositionalReads* positional() override { return this; }

    std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
        if (offset >= limit_ - start_) return 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, limit_ - start_ - offset));
        std::size_t done = 0;
        while (done < want) {
            const std::size_t n = pread_once(buffer + done, want - done, start_ + offset + done);
            if (n == 0) break;
            done += n;
        }
        return done;
    }

private:
    std::size_t pread_once(char* buffer, std::size_t size, std::uint64_t at) {
        for (;;) {
            const ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(at));
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                throw ReadFailure("cannot read " + path_.string() + ": " + std::strerror(errno));
            }
        }
    }

    UniqueFd fd_;
    fs::path path_;
    const std::uint64_t start_;  // the range, for reads by position
    const std::uint64_t limit_;
    std::uint64_t offset_;  // the stream's next byte
    std::uint64_t end_;
};

// A stream over bytes it holds, for the bodies read from the log whole.
class HeldReader final : public ByteReader, public PositionalReads {
public:
    explicit HeldReader(std::string bytes) : bytes_(std::move(bytes)) {}

    std::size_t read(char* buffer, std::size_t size) override {
        const std::string_view next = lend(size);
        std::memcpy(buffer, next.data(), next.size());
        return next.size();
    }
    PositionalReads* positional() override { return this; }
    std::size_t read_at(char* buffer, std::size_t size, std::uint64_t offset) override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }
    bool lends() const override { return true; }
    std::string_view lend(std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - next_);
        const std::string_view view(bytes_.data() + next_, n);
        next_ += n;
        return view;
    }

private:
    std::string bytes_;
    std::size_t next_ = 0;
};

// Whether the file system under `directory` makes files without a name (O_TMPFILE) and this
// process can give them one later through /proc; where not, blobs are staged under names.
bool unnamed_files_link(int directory) {
    UniqueFd probe(::openat(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    if (!probe) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(probe.get());
    return ::access(self.c_str(), F_OK) == 0;
}

}  // namespace

std::shared_ptr<DiskObjects> DiskObjects::open(const fs::path& root, Options options) {
    return new_with_fault_injector(root, std::nullopt, options);
}

std::shared_ptr<DiskObjects> DiskObjects::new_with_fault_injector(const fs::path& root,
                                                                  std::optional<FaultHook> hook,
                                                                  Options options) {
    return guarded("opening", [&] {
        reject_symlink(root);
        const fs::path marker = root / kMarkerName;
        bool marked = false;
        struct stat status;
        if (::lstat(root.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) throw failure("expecting a directory", root, ENOTDIR);
            if (holds_data(root)) {
                if (read_marker(marker) != kMarker) {
                    throw failure("refusing a directory without the store marker", root, EINVAL);
                }
                marked = true;
            }
        } else if (errno != ENOENT) {
            fail("inspecting", root);
        }
        std::error_code error;
        fs::create_directories(root, error);
        if (error) throw failure("creating", root, error.value());
        if (::chmod(root.c_str(), 0700) != 0) fail("restricting", root);

        const fs::path owner_path = root / kOwnerName;
        reject_symlink(owner_path);
        UniqueFd owner(::open(owner_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!owner) fail("opening", owner_path);
        if (::flock(owner.get(), LOCK_EX | LOCK_NB) != 0) fail("locking", owner_path);

        if (!marked) {
            UniqueFd fd(
                ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!fd) fail("creating", marker);
            write_or_fail(fd.get(), kMarker.data(), kMarker.size(), marker);
            if (::fsync(fd.get()) != 0) fail("syncing", marker);
            fd.reset();
            sync_directory(root);
        }
        // The opening's time on the file system's own clock: reconciliation leaves alone what
        // changed since, which is this process's to keep.
        struct stat owner_status;
        if (::futimens(owner.get(), nullptr) != 0 || ::fstat(owner.get(), &owner_status) != 0) {
            fail("stamping", owner_path);
        }
        UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root_fd) fail("opening", root);
        auto store = std::shared_ptr<DiskObjects>(
            new DiskObjects(root, std::move(hook), owner.release(), root_fd.release()));
        store->opened_ = owner_status.st_mtim;
        store->anonymous_staging_ = unnamed_files_link(store->root_fd_);
        store->options_ = options;
        struct stat log_status;
        if (options.small_body_limit > 0 ||
            ::fstatat(store->root_fd_, ".bodies", &log_status, AT_SYMLINK_NOFOLLOW) == 0) {
            store->log_ = std::make_unique<BodyLog>(store->root_fd_, root, options.segment_limit);
        }
        return store;
    });
}

DiskObjects::DiskObjects(fs::path root, std::optional<FaultHook> hook, int owner, int root_fd)
    : root_(std::move(root)), fault_hook_(std::move(hook)), owner_(owner), root_fd_(root_fd),
      directory_sync_([this] { sync_root(); }),
      writes_(kWriteThreads),
      releases_(kReleaseThreads) {}

DiskObjects::~DiskObjects() {
    log_.reset();  // its compaction ends while the root is still held
    ::close(root_fd_);
    ::close(owner_);
}

std::string DiskObjects::blob_name(std::string_view key) const {
    if (!valid_key(key)) {
        spdlog::debug("object store: refusing key \"{}\"", key);
        throw storage_failure();
    }
    return std::string(key);
}

fs::path DiskObjects::blob_path(std::string_view key) const { return root_ / key; }

int DiskObjects::open_blob(const std::string& name, struct stat& status) const {
    UniqueFd fd(::openat(root_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail("opening", blob_path(name));
    if (::fstat(fd.get(), &status) != 0) fail("inspecting", blob_path(name));
    if (!S_ISREG(status.st_mode)) {
        throw failure("expecting a regular file", blob_path(name), EINVAL);
    }
    return fd.release();
}

void DiskObjects::fault_point(std::string_view point) const {
    if (!fault_hook_) return;
    if (auto error = (*fault_hook_)(point)) throw *error;
}

void DiskObjects::sync_root() {
    if (::fsync(root_fd_) != 0) fail("syncing directory", root_);
}

void DiskObjects::commit(const fs::path& final_path, bool with_faults,
                         const std::function<void(int fd)>& fill) {
    const std::string final_name = final_path.filename().string();
    // A file without a name until it is complete: writing it touches no directory, so the
    // writers of one store meet there only to link, and nothing is left to remove.
    std::string staging_name;
    UniqueFd fd;
    if (anonymous_staging_) {
        fd = UniqueFd(::openat(root_fd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
        if (!fd) fail("creating an unnamed file in", root_);
    } else {
        staging_name = new_staging_name();
        fd = UniqueFd(::openat(root_fd_, staging_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) fail("creating", root_ / staging_name);
    }
    bool linked = false;
    try {
        fill(fd.get());
        // The link is the only step that creates the final name, and it never replaces a blob.
        if (anonymous_staging_) {
            if (with_faults) fault_point("blob rename");
            const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
            if (::linkat(AT_FDCWD, self.c_str(), root_fd_, final_name.c_str(),
                         AT_SYMLINK_FOLLOW) != 0) {
                fail("linking", final_path);
            }
            linked = true;
            // Synced once linked: the file's link count lives in its inode, which this sync
            // writes with the bytes. Nobody knows the name before the write returns.
            if (::fsync(fd.get()) != 0) fail("syncing", final_path);
        } else {
            if (::fsync(fd.get()) != 0) fail("syncing", root_ / staging_name);
            if (with_faults) fault_point("blob rename");
            if (::linkat(root_fd_, staging_name.c_str(), root_fd_, final_name.c_str(), 0) != 0) {
                fail("linking", final_path);
            }
            linked = true;
            if (::unlinkat(root_fd_, staging_name.c_str(), 0) != 0) {
                fail("removing", root_ / staging_name);
            }
        }
        fd.reset();
        // One sync of the directory covers the links of every writer that reached it meanwhile.
        directory_sync_.sync();
    } catch (...) {
        fd.reset();
        if (!staging_name.empty()) ::unlinkat(root_fd_, staging_name.c_str(), 0);
        // A name whose link may not be durable names no stored blob: nobody was told of it.
        if (linked) ::unlinkat(root_fd_, final_name.c_str(), 0);
        throw;
    }
}

std::optional<BodyLog::Entry> DiskObjects::logged_entry(std::string_view key) const {
    if (!log_) return std::nullopt;
    return log_->find(key);
}

bool DiskObjects::file_exists(const std::string& name) const {
    struct stat status;
    if (::fstatat(root_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno != ENOENT) fail("inspecting", blob_path(name));
    return false;
}

void DiskObjects::put_logged(std::string_view key, std::string_view body, bool with_faults) {
    // A key is one blob in either form: a file of that name keeps the log from taking it.
    if (file_exists(blob_name(key))) throw failure("linking", blob_path(key), EEXIST);
    log_->put(key, body, [&] {
        if (!with_faults) return;
        fault_point("staging file fsync");
        fault_point("blob rename");
    });
}

void DiskObjects::put_reader(std::string_view key, std::uint64_t length, ByteReader& body) {
    guarded("writing", [&] {
        const fs::path final_path = blob_path(blob_name(key));
        if (log_ && options_.small_body_limit > 0 && length <= options_.small_body_limit) {
            fault_point("staging file write");
            // One byte past the announced length shows a stream that is too long.
            std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
            std::size_t got;
            try {
                got = read_fully(body, bytes.data(), bytes.size());
            } catch (const std::exception& error) {
                spdlog::warn("object store: reading the body of {}: {}", key, error.what());
                throw storage_failure();
            }
            if (got != length) throw incomplete_body();
            bytes.resize(got);
            put_logged(key, bytes, true);
            return;
        }
        if (log_ && log_->contains(key)) throw failure("linking", final_path, EEXIST);
        commit(final_path, true, [&](int fd) {
            fault_point("staging file write");
            // One byte past the announced length shows a stream that is too long.
            const std::uint64_t limit =
                length == std::numeric_limits<std::uint64_t>::max() ? length : length + 1;
            const auto read_body = [&](char* data, std::size_t size) {
                try {
                    return body.read(data, size);
                } catch (const std::exception& error) {
                    spdlog::warn("object store: reading the body of {}: {}", key, error.what());
                    throw storage_failure();
                }
            };
            const std::uint64_t copied = length > kLargeSpan
                                             ? write_blocks(fd, final_path, limit, read_body)
                                             : write_serially(fd, final_path, limit, read_body);
            if (copied != length) throw incomplete_body();
            fault_point("staging file fsync");
        });
    });
}

std::uint64_t DiskObjects::write_blocks(int fd, const fs::path& path, std::uint64_t limit,
                                        const BodyRead& read) {
    BlockWindow window(writes_, kWriteBlocks, [fd, &path](Block& block) {
        const std::string_view bytes = block.input;
        for (std::size_t at = 0; at < bytes.size(); at += kWritePiece) {
            pwrite_or_fail(fd, bytes.substr(at, kWritePiece), block.index * kWriteBlock + at, path);
        }
    });
    std::uint64_t copied = 0;
    std::uint64_t written = 0;
    std::uint64_t flushed = 0;
    std::size_t in_flight = 0;
    // Takes back the oldest block once written, in order; a failed write fails the body.
    const auto retire = [&] {
        Block* block = window.front();  // the window is never closed: always a block
        if (block->error) std::rethrow_exception(block->error);
        written += block->input.size();
        window.release();
        --in_flight;
        if (written - flushed >= kLargeSpan) {
            start_writeback(fd, flushed, written);
            flushed = written;
        }
    };
    // Every block but the last is full, so that a block's place in the file is its number's.
    for (std::uint64_t index = 0; copied < limit; ++index) {
        if (in_flight == kWriteBlocks) retire();
        Block* block = window.next();
        block->index = index;
        block->input.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(kWriteBlock, limit - copied)));
        std::size_t filled = 0;
        std::size_t n = 1;
        while (filled < block->input.size() && n != 0) {
            n = read(block->input.data() + filled, block->input.size() - filled);
            filled += n;
        }
        block->input.resize(filled);
        copied += filled;
        if (filled > 0) {
            window.submit();
            ++in_flight;
        }
        if (n == 0) break;
    }
    while (in_flight > 0) retire();
    return copied;
}

void DiskObjects::compose(std::string_view target, const std::vector<std::string>& parts) {
    guarded("composing", [&] {
        const fs::path final_path = blob_path(blob_name(target));
        if (log_) {
            std::uint64_t total = 0;
            for (const auto& part : parts) total += size(part);
            if (options_.small_body_limit > 0 && total <= options_.small_body_limit) {
                std::string body;
                for (const auto& part : parts) body += get(part);
                put_logged(target, body, false);
                return;
            }
            if (log_->contains(target)) throw failure("linking", final_path, EEXIST);
        }
        commit(final_path, false, [&](int fd) {
            std::vector<char> buffer(kCopyBuffer);
            for (const auto& part : parts) {
                const fs::path part_path = blob_path(blob_name(part));
                if (auto entry = logged_entry(part)) {
                    const std::string bytes = log_->read(*entry);
                    write_or_fail(fd, bytes.data(), bytes.size(), final_path);
                    continue;
                }
                struct stat status;
                UniqueFd in(open_blob(part, status));
                std::uint64_t offset = 0;
                for (;;) {
                    const std::size_t n =
                        pread_some(in.get(), buffer.data(), buffer.size(), offset, part_path);
                    if (n == 0) break;
                    write_or_fail(fd, buffer.data(), n, final_path);
                    offset += n;
                }
            }
        });
    });
}

std::unique_ptr<ByteReader> DiskObjects::open_range_reader(std::string_view key,
                                                           std::uint64_t start,
                                                           std::uint64_t end) {
    return guarded("reading", [&]() -> std::unique_ptr<ByteReader> {
        const std::string name = blob_name(key);
        if (auto entry = logged_entry(key)) {
            if (end < start || end > entry->length) throw invalid_range();
            std::string bytes = log_->read(*entry);
            bytes.erase(static_cast<std::size_t>(end));
            bytes.erase(0, static_cast<std::size_t>(start));
            return std::make_unique<HeldReader>(std::move(bytes));
        }
        struct stat status;
        UniqueFd fd(open_blob(name, status));
        if (end < start) throw invalid_range();
        const fs::path path = blob_path(name);
        if (end > static_cast<std::uint64_t>(status.st_size)) throw invalid_range();
        if (end - start > kLargeSpan) {
            ::posix_fadvise(fd.get(), static_cast<off_t>(start), static_cast<off_t>(end - start),
                            POSIX_FADV_SEQUENTIAL);
        }
        return std::make_unique<FileRangeReader>(std::move(fd), path, start, end);
    });
}

std::string DiskObjects::get_range(std::string_view key, std::uint64_t start, std::uint64_t end) {
    return guarded("reading", [&] {
        const std::string name = blob_name(key);
        const fs::path path = blob_path(name);
        if (auto entry = logged_entry(key)) {
            if (end < start || end > entry->length) throw invalid_range();
            return log_->read(*entry).substr(static_cast<std::size_t>(start),
                                             static_cast<std::size_t>(end - start));
        }
        struct stat status;
        UniqueFd fd(open_blob(name, status));
        if (end < start || end > static_cast<std::uint64_t>(status.st_size)) {
            throw invalid_range();
        }
        std::string bytes(static_cast<std::size_t>(end - start), '\0');
        if (pread_some(fd.get(), bytes.data(), bytes.size(), start, path) != bytes.size()) {
            throw failure("reading", path, EIO);
        }
        return bytes;
    });
}

std::string DiskObjects::get(std::string_view key) {
    return guarded("reading", [&] {
        const std::string name = blob_name(key);
        const fs::path path = blob_path(name);
        if (auto entry = logged_entry(key)) return log_->read(*entry);
        struct stat status;
        UniqueFd fd(open_blob(name, status));
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        bytes.resize(pread_some(fd.get(), bytes.data(), bytes.size(), 0, path));
        return bytes;
    });
}

std::uint64_t DiskObjects::size(std::string_view key) {
    return guarded("inspecting", [&] {
        const std::string name = blob_name(key);
        if (auto entry = logged_entry(key)) return std::uint64_t{entry->length};
        struct stat status;
        if (::fstatat(root_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            fail("inspecting", blob_path(name));
        }
        if (!S_ISREG(status.st_mode)) {
            throw failure("expecting a regular file", blob_path(name), EINVAL);
        }
        return static_cast<std::uint64_t>(status.st_size);
    });
}

BlobCheck DiskObjects::inspect(std::string_view key, std::uint64_t length) {
    using Fault = BlobCheck::Fault;
    try {
        if (!valid_key(key)) return {Fault::unreadable, "invalid blob key"};
        const std::string name(key);
        if (auto entry = logged_entry(key)) return measured(entry->length, length);
        struct stat status;
        if (::fstatat(root_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error != ENOENT) {
                return {Fault::unreadable, fmt::format("inspecting {}: {}", blob_path(name).string(),
                                                       std::strerror(error))};
            }
            // A blob small enough for the log may be in a stretch of it that does not read.
            const std::uint64_t logged_up_to = options_.small_body_limit > 0
                                                   ? options_.small_body_limit
                                                   : std::numeric_limits<std::uint32_t>::max();
            if (log_ && length <= logged_up_to) {
                if (auto damage = log_->damage()) {
                    return {Fault::unreadable,
                            fmt::format("blob not found, and the body log has damage: {}", *damage)};
                }
            }
            return {Fault::missing, "blob missing"};
        }
        if (!S_ISREG(status.st_mode)) {
            return {Fault::unreadable,
                    fmt::format("{} is not a regular file", blob_path(name).string())};
        }
        return measured(static_cast<std::uint64_t>(status.st_size), length);
    } catch (const std::exception& error) {
        return unreadable_blob(error);
    }
}

void DiskObjects::remove(std::string_view key) {
    guarded("deleting", [&] {
        fault_point("post-commit old-blob purge");
        const std::string name = blob_name(key);
        if (log_ && log_->remove(key)) return;
        // Held open across the unlink, so that the file's blocks are freed (and, on a file system
        // mounted to discard them, handed back to the device) when it is closed, off the caller.
        UniqueFd held(::openat(root_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (::unlinkat(root_fd_, name.c_str(), 0) != 0) {
            if (errno == ENOENT) return;
            fail("removing", blob_path(name));
        }
        directory_sync_.sync();
        if (held && pending_releases_.fetch_add(1) < kPendingReleases) {
            const int fd = held.release();
            releases_.submit([this, fd] {
                ::close(fd);
                pending_releases_.fetch_sub(1);
            });
        } else if (held) {
            pending_releases_.fetch_sub(1);
        }
    });
}

std::uint64_t DiskObjects::quarantined_bytes() {
    return guarded("measuring the quarantine", [&] {
        const std::string name(kQuarantineName);
        struct stat status;
        // Asked on every quota check: the directory's own status says whether the entries
        // changed since they were last added up.
        if (::fstatat(root_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return std::uint64_t{0};
            fail("inspecting", root_ / name);
        }
        const QuarantineStamp stamp{status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                                    status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
        if (S_ISDIR(status.st_mode)) {
            std::lock_guard lock(quarantine_mutex_);
            if (quarantine_stamp_ == stamp) return quarantine_total_;
        }
        const fs::path quarantine = root_ / kQuarantineName;
        reject_symlink(quarantine);
        if (::lstat(quarantine.c_str(), &status) != 0) {
            if (errno == ENOENT) return std::uint64_t{0};
            fail("inspecting", quarantine);
        }
        std::uint64_t total = 0;
        for (const auto& name : list_directory(quarantine)) {
            const fs::path path = quarantine / name;
            if (::lstat(path.c_str(), &status) != 0) fail("inspecting", path);
            if (!S_ISREG(status.st_mode)) throw failure("expecting a regular file", path, EINVAL);
            const auto size = static_cast<std::uint64_t>(status.st_size);
            if (total > std::numeric_limits<std::uint64_t>::max() - size) {
                throw failure("adding up", quarantine, EOVERFLOW);
            }
            total += size;
        }
        // Timestamps move in clock ticks: a directory changed within the last second may change
        // again under the same stamp, so its sum is not kept.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::lock_guard lock(quarantine_mutex_);
        const bool settled = now.tv_sec - stamp.modified > 1;
        quarantine_stamp_ = settled ? std::optional(stamp) : std::nullopt;
        quarantine_total_ = total;
        return total;
    });
}

void DiskObjects::reconcile(const LiveKeys& live) {
    guarded("reconciling", [&] {
        if (!live.is_known()) {
            spdlog::warn("object store: reconciliation refused: the set of live keys is unknown");
            throw storage_failure();
        }
        const fs::path quarantine = root_ / kQuarantineName;
        for (const auto& name : list_directory(root_)) {
            const fs::path path = root_ / name;
            if (!models::utf8::valid(name)) throw failure("refusing a name that is not UTF-8", path, EILSEQ);
            // The store's own files, the key file and the catalog database share the root.
            const bool staging = is_staging_name(name);
            if (!staging && (name.starts_with('.') || name.starts_with("catalog.sqlite") ||
                             name == "catalog.owner")) {
                continue;
            }
            struct stat status;
            if (::lstat(path.c_str(), &status) != 0) {
                if (errno == ENOENT) continue;  // purged or linked meanwhile
                fail("inspecting", path);
            }
            if (!S_ISREG(status.st_mode)) throw failure("expecting a regular file", path, EINVAL);
            if (!staging && live.contains(name)) continue;
            // Written since the store opened: a write in progress or a blob of this process.
            if (status.st_ctim.tv_sec > opened_.tv_sec ||
                (status.st_ctim.tv_sec == opened_.tv_sec &&
                 status.st_ctim.tv_nsec >= opened_.tv_nsec)) {
                continue;
            }
            if (staging) {
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("removing", path);
                continue;
            }

            const fs::path destination = quarantine_path(quarantine, name);
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, destination.c_str(),
                            RENAME_NOREPLACE) != 0) {
                if (errno == ENOENT) continue;
                fail("quarantining", path);
            }
            sync_directory(quarantine);
            spdlog::info("object store: quarantined unreferenced blob {}", name);
        }
        sync_directory(root_);
        if (log_) quarantine_logged(live);
    });
}

void DiskObjects::quarantine_logged(const LiveKeys& live) {
    // Records of earlier openings that no catalog entry refers to are set aside as files, as
    // unreferenced blob files are, and then removed from the log; a record whose body does not
    // check (a write cut short, never acknowledged) is only removed.
    const fs::path quarantine = root_ / kQuarantineName;
    for (const auto& [key, entry] : log_->stale(live)) {
        std::optional<std::string> body;
        try {
            body = log_->read(entry);
        } catch (const AwsError&) {
            spdlog::warn("object store: dropping unreferenced log record {} that does not check",
                         key);
        }
        if (body) {
            const fs::path destination = quarantine_path(quarantine, key);
            UniqueFd fd(::open(destination.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) fail("quarantining", destination);
            write_or_fail(fd.get(), body->data(), body->size(), destination);
            if (::fsync(fd.get()) != 0) fail("syncing", destination);
            fd.reset();
            sync_directory(quarantine);
            spdlog::info("object store: quarantined unreferenced blob {}", key);
        }
        log_->remove(key, &entry);
    }
}

}  // namespace quoravin::clients::objects
