// FileSystem: what the NFSv3 server serves on one connection: a tree of files named by 64-bit
// file ids, with the procedures of NFS version 3 as blocking calls. The server owns none of it
// and calls it from one thread per connection at once, so an implementation shared by several
// connections must be safe for concurrent calls. Every refusal is one Status (an nfsstat3);
// an exception thrown by an implementation answers NFS3ERR_SERVERFAULT.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quoravin::clients::nfs3 {

// A file's number in its file system (fileid3); handles are built from it and back.
using FileId = std::uint64_t;

// nfsstat3, with its numbers.
enum class Status : std::uint32_t {
    ok = 0,
    perm = 1,
    noent = 2,
    io = 5,
    nxio = 6,
    acces = 13,
    exist = 17,
    xdev = 18,
    nodev = 19,
    notdir = 20,
    isdir = 21,
    inval = 22,
    fbig = 27,
    nospc = 28,
    rofs = 30,
    mlink = 31,
    nametoolong = 63,
    notempty = 66,
    dquot = 69,
    stale = 70,
    remote = 71,
    badhandle = 10001,
    not_sync = 10002,
    bad_cookie = 10003,
    notsupp = 10004,
    toosmall = 10005,
    serverfault = 10006,
    badtype = 10007,
    jukebox = 10008,
};

// A value or the status that refused it.
template <class T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
    Result(Status status) : value_(status) {}      // NOLINT: so does a refusal
    bool ok() const { return std::holds_alternative<T>(value_); }
    // Status::ok for a value.
    Status status() const { return ok() ? Status::ok : std::get<Status>(value_); }
    // Requires ok().
    const T& value() const { return std::get<T>(value_); }
    T& value() { return std::get<T>(value_); }

  private:
    std::variant<T, Status> value_;
};

// ftype3.
enum class FileType : std::uint32_t {
    regular = 1,
    directory = 2,
    block = 3,
    character = 4,
    symlink = 5,
    socket = 6,
    fifo = 7,
};

// nfstime3.
struct Time {
    std::uint32_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    friend bool operator==(const Time&, const Time&) = default;
};

// fattr3.
struct Attributes {
    FileType type = FileType::regular;
    std::uint32_t mode = 0;  // permission bits
    std::uint32_t nlink = 1;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint32_t rdev_major = 0;
    std::uint32_t rdev_minor = 0;
    std::uint64_t fsid = 0;
    FileId fileid = 0;
    Time atime;
    Time mtime;
    Time ctime;
};

// set_atime / set_mtime of sattr3.
struct SetTime {
    enum class How : std::uint32_t { dont_change = 0, server_time = 1, client_time = 2 };
    How how = How::dont_change;
    Time time;  // used with client_time
};

// sattr3: the attributes a SETATTR or CREATE asks for; absent ones stay as they are.
struct SetAttributes {
    std::optional<std::uint32_t> mode;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    std::optional<std::uint64_t> size;
    SetTime atime;
    SetTime mtime;
};

// The answer to the capability query: read_only makes the server refuse every changing
// procedure itself with NFS3ERR_ROFS.
enum class Capabilities { read_only, read_write };

struct ReadData {
    std::string data;
    bool eof = false;
};

// A file or directory made by CREATE, MKDIR or SYMLINK.
struct Created {
    FileId fileid = 0;
    Attributes attributes;
};

struct DirectoryEntry {
    FileId fileid = 0;
    std::string name;  // bytes, not necessarily UTF-8
    Attributes attributes;
};

// One part of a directory listing, in the order the file system gives.
struct DirectoryPage {
    std::vector<DirectoryEntry> entries;
    bool end = false;  // the listing reaches the end of the directory
};

// fsinfo3 (the server adds nothing to it).
struct FsInfo {
    Attributes attributes;  // obj_attributes
    std::uint32_t rtmax = 1048576;
    std::uint32_t rtpref = 131072;
    std::uint32_t rtmult = 4096;
    std::uint32_t wtmax = 1048576;
    std::uint32_t wtpref = 131072;
    std::uint32_t wtmult = 4096;
    std::uint32_t dtpref = 131072;
    std::uint64_t maxfilesize = 0;
    Time time_delta{1, 0};
    std::uint32_t properties = 0x18;  // FSF3_HOMOGENEOUS | FSF3_CANSETTIME
};

// The key that signs a file system's handles (HMAC-SHA256).
using HandleKey = std::array<unsigned char, 32>;

// The handle format: 1 byte version (2), the 8-byte file id of the mount's root, the 8-byte file
// id (both big-endian) and the first 16 bytes of the HMAC-SHA256 of those 17 bytes under the
// file system's handle key; 33 bytes in all. A handle names the mount it was issued under, and
// one that the key did not sign is refused: file ids cannot be guessed into handles.
inline constexpr std::size_t handle_size = 33;
inline constexpr std::uint8_t handle_version = 2;

// What a handle names: a file id and the root of the mount it was issued under.
struct Handle {
    FileId root = 0;
    FileId id = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // 1. Whether the changing procedures may run.
    virtual Capabilities capabilities() = 0;
    // 2. The root directory's file id.
    virtual FileId root() = 0;
    // 3. The file id of `name` in the directory `dir`.
    virtual Result<FileId> lookup(FileId dir, std::string_view name) = 0;
    // 4.
    virtual Result<Attributes> getattr(FileId id) = 0;
    // 5. The attributes after the change.
    virtual Result<Attributes> setattr(FileId id, const SetAttributes& changes) = 0;
    // 6. At most `count` bytes from `offset`.
    virtual Result<ReadData> read(FileId id, std::uint64_t offset, std::uint32_t count) = 0;
    // 7. Writes all of `data` at `offset`; the attributes after the write.
    virtual Result<Attributes> write(FileId id, std::uint64_t offset, std::string_view data) = 0;
    // 8. CREATE in UNCHECKED or GUARDED mode, with the attributes asked for.
    virtual Result<Created> create(FileId dir, std::string_view name,
                                   const SetAttributes& attributes) = 0;
    // 9. CREATE in EXCLUSIVE mode.
    virtual Result<FileId> create_exclusive(FileId dir, std::string_view name) = 0;
    // 10.
    virtual Result<Created> mkdir(FileId dir, std::string_view name) = 0;
    // 11. REMOVE and RMDIR alike.
    virtual Status remove(FileId dir, std::string_view name) = 0;
    // 12.
    virtual Status rename(FileId from_dir, std::string_view from_name, FileId to_dir,
                          std::string_view to_name) = 0;
    // 13. At most `wanted` entries of `dir` that come after the entry `after` (0: from the
    // start); the server uses each entry's file id as its cookie.
    virtual Result<DirectoryPage> readdir(FileId dir, FileId after, std::size_t wanted) = 0;
    // 14. A listing from the start.
    virtual Result<DirectoryPage> readdir_simple(FileId dir, std::size_t wanted) {
        return readdir(dir, 0, wanted);
    }
    // 15.
    virtual Result<Created> symlink(FileId dir, std::string_view name, std::string_view target,
                                    const SetAttributes& attributes) = 0;
    // 16.
    virtual Result<std::string> readlink(FileId id) = 0;
    // 17.
    virtual Result<FsInfo> fsinfo(FileId id) = 0;
    // 18. The handle of `id` in the mount rooted at `root` (handle_size bytes).
    std::string id_to_handle(FileId root, FileId id);
    // 19. What a handle names: NFS3ERR_BADHANDLE when it is not of the format, NFS3ERR_STALE
    // when this file system's key did not sign it, else what `contains` answers.
    Result<Handle> handle_to_id(std::string_view handle);
    // 20. The file id that a MOUNT of `path` (bytes) makes the root of the mount.
    virtual Result<FileId> resolve_mount_path(std::string_view path) = 0;
    // 21. The key of this file system's handles; by default one drawn at random per FileSystem
    // object, so that its handles are valid for that object only.
    virtual HandleKey handle_key();
    // 22. Whether `id` lies in the tree under `root` (a mount's root): Status::ok, or the
    // refusal that every procedure given the handle answers. By default every id does.
    virtual Status contains(FileId root, FileId id);

  protected:
    FileSystem();

  private:
    HandleKey handle_key_{};
};

}  // namespace quoravin::clients::nfs3
