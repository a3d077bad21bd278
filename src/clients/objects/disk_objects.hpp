// DiskObjects: the blob store on the local file system, a flat directory of one file per key,
// written as a file without a name, linked under its key and synced (where the file system makes
// no such files, under a staging name, synced, then linked), never overwritten in place; a write
// returns once its directory is synced too, a sync that concurrent links and removals share. Built once at start
// and shared; safe to use from many threads. It holds the root's ".owner" lock for its lifetime,
// which keeps a second process off the same directory. Opened with a small-body limit, it writes
// blobs up to that size as records of one grouped log instead (see BodyLog); blobs of either
// form are read alike, so a directory of files opens unchanged.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>
#include <time.h>

struct stat;

#include "clients/objects/block_workers.hpp"
#include "clients/objects/body_log.hpp"
#include "clients/objects/object_store.hpp"
#include "clients/objects/sync_group.hpp"

namespace quoravin::clients::objects {

// Called at the named fault points of a write or delete; an error it answers is treated as the
// failure of the step that follows, and is answered unchanged. For tests.
using FaultHook = std::function<std::optional<AwsError>(std::string_view point)>;

struct DiskObjectsOptions {
    // Blobs of at most this many bytes go to the log; none when 0 (every blob a file).
    std::uint64_t small_body_limit = 0;
    // The size past which a log segment is sealed and the next one started.
    std::uint64_t segment_limit = std::uint64_t{64} << 20;
};

class DiskObjects final : public ObjectStore {
public:
    using Options = DiskObjectsOptions;
    // The options the server opens its stores with.
    static Options logged() { return Options{std::uint64_t{64} << 10}; }

    // Opens (creating when missing) the store rooted at `root`. A non-empty root must carry the
    // store's marker; a root that another live store holds is refused. The log's records are
    // read (headers only) when the options name a small-body limit or the log exists.
    static std::shared_ptr<DiskObjects> open(const std::filesystem::path& root,
                                             Options options = {});
    static std::shared_ptr<DiskObjects> new_with_fault_injector(const std::filesystem::path& root,
                                                                std::optional<FaultHook> hook,
                                                                Options options = {});
    ~DiskObjects() override;

    const std::filesystem::path& root() const { return root_; }
    // The log of small bodies, when the store has one. For tests.
    BodyLog* body_log() const { return log_.get(); }

    void put_reader(std::string_view key, std::uint64_t length, ByteReader& body) override;
    std::unique_ptr<ByteReader> open_range_reader(std::string_view key, std::uint64_t start,
                                                  std::uint64_t end) override;
    std::string get(std::string_view key) override;
    void remove(std::string_view key) override;
    std::string get_range(std::string_view key, std::uint64_t start, std::uint64_t end) override;
    void compose(std::string_view target, const std::vector<std::string>& parts) override;
    std::uint64_t size(std::string_view key) override;
    // "missing" only when neither the log nor the directory holds the key and the log, where the
    // blob could be a record of it, has no damaged stretch.
    BlobCheck inspect(std::string_view key, std::uint64_t length) override;
    std::uint64_t quarantined_bytes() override;
    // Files whose status changed since the store opened (writes in progress, blobs written
    // since) are left alone, so that it may run while writers write.
    void reconcile(const LiveKeys& live) override;
    void finish_opening() override {
        if (log_) log_->load();
    }

private:
    DiskObjects(std::filesystem::path root, std::optional<FaultHook> hook, int owner, int root_fd);
    // The checked key as a file name under the root, and its path for messages. Blob files are
    // reached through the root's descriptor, so no ancestor of the root can be swapped for a
    // symbolic link after the store opened, and never through a link themselves.
    std::string blob_name(std::string_view key) const;
    std::filesystem::path blob_path(std::string_view key) const;
    // Opens a blob for reading; throws unless it is a regular file.
    int open_blob(const std::string& name, struct stat& status) const;
    void fault_point(std::string_view point) const;
    // Writes a staging file through `fill`, links it under `final_path` and returns once both are
    // durable; leaves neither the staging file nor the final name on any failure.
    void commit(const std::filesystem::path& final_path, bool with_faults,
                const std::function<void(int fd)>& fill);
    // The log's record of `key`, checked; none when the key is not in the log.
    std::optional<BodyLog::Entry> logged_entry(std::string_view key) const;
    bool file_exists(const std::string& name) const;
    void put_logged(std::string_view key, std::string_view body, bool with_faults);
    void quarantine_logged(const LiveKeys& live);

    std::filesystem::path root_;
    std::optional<FaultHook> fault_hook_;
    int owner_;    // the locked ".owner"; closing it releases the lock
    int root_fd_;  // the root directory, opened once its path was checked
    // Whether staging files are made without a name (see `commit`).
    bool anonymous_staging_ = false;
    void sync_root();
    // Copies up to `limit` bytes that `read` yields to `fd` through `writes_`, reading the next
    // blocks while the last ones are written; the bytes copied.
    std::uint64_t write_blocks(int fd, const std::filesystem::path& path, std::uint64_t limit,
                               const std::function<std::size_t(char*, std::size_t)>& read);
    SyncGroup directory_sync_;  // the root's fsync, shared by the links and removals waiting for it
    std::atomic<std::size_t> pending_releases_{0};  // closes handed to `releases_` not yet run

    // The quarantine's size as last added up, with the directory status it was added up under.
    struct QuarantineStamp {
        ino_t inode = 0;
        time_t modified = 0;
        long modified_ns = 0;
        time_t changed = 0;
        long changed_ns = 0;
        bool operator==(const QuarantineStamp&) const = default;
    };
    // When the store opened, on the file system's clock (see `reconcile`).
    struct timespec opened_ {};
    std::mutex quarantine_mutex_;
    std::optional<QuarantineStamp> quarantine_stamp_;
    std::uint64_t quarantine_total_ = 0;
    Options options_;
    std::unique_ptr<BodyLog> log_;
    // Write the blocks of large bodies while their next bytes are read (see `put_reader`).
    BlockWorkers writes_;
    // Close the last descriptors of removed blobs (see `remove`). The last member, so that the
    // closes it was handed have run before any other member goes.
    BlockWorkers releases_;
};

}  // namespace quoravin::clients::objects
