// Export: what the NFSv3 server serves for one mount target, a view of one file system's node
// tree through the store. Every procedure first passes the access gate (`store`: the file
// system and the mount target still exist, the file system is not in error, its role may list
// the bucket, its policy lets the client mount or write); the changing ones also ask the role's
// object permission (`permission`). Refusals are nfsstat3 codes only, logged nowhere. Holds only
// a weak handle to the store; one object serves every connection of its export, from their own
// threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/nfs3/file_system.hpp"
#include "models/error.hpp"
#include "models/s3files/state.hpp"
#include "services/s3files/book.hpp"

namespace quoravin::services::s3files {
class Files;
class Synchronizer;
}

namespace quoravin::services::s3files::nfs {

using clients::nfs3::FileId;
using clients::nfs3::Result;
using clients::nfs3::Status;

// The nfsstat3 of a refusal, by its HTTP status alone: 403 ACCES, 404 STALE, 409 EXIST,
// 507 NOSPC, anything else IO.
Status nfs_status(const AwsError& error);

// The fattr3 of a node: its type, mode, ids, size (also as `used`), fsid 1, its inode as the file
// id, atime from `accessed`, mtime and ctime from `modified` (times below 0 show 0).
clients::nfs3::Attributes node_attributes(const models::s3files::Node& node);

// The longest object key (prefix and path) a created or moved node may have.
inline constexpr std::size_t longest_key = 1024;

// The file id of the root directory of every file system.
inline constexpr FileId root_id = 1;

// A live node found by its file id, with its path in the tree ("" for the root).
struct FoundNode {
    std::string path;
    models::s3files::NodePtr node;
};

// The first live node (in path order) whose inode is `id`; NFS3ERR_STALE without one. The
// caller holds the store's lock.
Result<FoundNode> resolve_node(const models::s3files::FileSystem& fs, FileId id);

class Export final : public clients::nfs3::FileSystem {
  public:
    // `synchronizer` is the store's, used only while the store is held.
    Export(std::string file_system_id, std::string mount_target_id, std::weak_ptr<Files> store,
           Synchronizer& synchronizer);

    const std::string& file_system_id() const { return file_system_id_; }
    const std::string& mount_target_id() const { return mount_target_id_; }

    // The path of `name` in the directory `dir`: the name itself in the root, else the
    // directory's path, "/" and the name. NFS3ERR_INVAL for a name that is not UTF-8,
    // NFS3ERR_ACCES for an empty name, ".", "..", or one holding "/", "\\" or NUL, NFS3ERR_STALE
    // for a directory id without a live node, NFS3ERR_NOTDIR for a file, NFS3ERR_ACCES for a
    // directory without the owner search bit. Whether the child exists is not looked at.
    static Result<std::string> child(const models::s3files::FileSystem& fs, FileId dir,
                                     std::string_view name);

    // The access gate: the live store, or NFS3ERR_STALE (store, file system or mount target
    // gone), NFS3ERR_ACCES (file system in error, role or policy refusal), NFS3ERR_IO (no
    // authorizer, a policy that does not parse). `write` asks "s3files:ClientWrite" of the
    // file-system policy, else "s3files:ClientMount".
    Result<std::shared_ptr<Files>> store(bool write) const;
    // The role's `action` on the object of the node `id` (no `name`) or of the entry `name` of
    // the directory `id`, after the gate (a write unless `action` is "s3:GetObject").
    Status permission(FileId id, std::optional<std::string_view> name,
                      std::string_view action) const;

    clients::nfs3::Capabilities capabilities() override;
    FileId root() override;
    Result<FileId> lookup(FileId dir, std::string_view name) override;
    Result<clients::nfs3::Attributes> getattr(FileId id) override;
    Result<clients::nfs3::Attributes> setattr(FileId id,
                                              const clients::nfs3::SetAttributes& changes) override;
    Result<clients::nfs3::ReadData> read(FileId id, std::uint64_t offset,
                                         std::uint32_t count) override;
    Result<clients::nfs3::Attributes> write(FileId id, std::uint64_t offset,
                                            std::string_view data) override;
    Result<clients::nfs3::Created> create(FileId dir, std::string_view name,
                                          const clients::nfs3::SetAttributes& attributes) override;
    Result<FileId> create_exclusive(FileId dir, std::string_view name) override;
    Result<clients::nfs3::Created> mkdir(FileId dir, std::string_view name) override;
    Status remove(FileId dir, std::string_view name) override;
    Status rename(FileId from_dir, std::string_view from_name, FileId to_dir,
                  std::string_view to_name) override;
    Result<clients::nfs3::DirectoryPage> readdir(FileId dir, FileId after,
                                                 std::size_t wanted) override;
    Result<clients::nfs3::Created> symlink(FileId dir, std::string_view name,
                                           std::string_view target,
                                           const clients::nfs3::SetAttributes& attributes) override;
    Result<std::string> readlink(FileId id) override;
    Result<clients::nfs3::FsInfo> fsinfo(FileId id) override;
    Result<FileId> resolve_mount_path(std::string_view path) override;
    // The HMAC-SHA256 of the file system's id under the store's handle secret
    // (`Files::handle_secret`): handles name their file system, hold across restarts as
    // long as the secret does, and cannot be made without it.
    clients::nfs3::HandleKey handle_key() override { return handle_key_; }
    // Whether the live node `id` lies in the tree of the directory `root` (itself or below it):
    // NFS3ERR_STALE for a node outside it, or when either is gone. A mount of an access point
    // or a directory reaches nothing above its root by any handle; the file system's root
    // holds every id (the procedure answers for one that is gone).
    Status contains(FileId root, FileId id) override;

  private:
    // What one change of the tree decided: a refusal, or the node it left (its attributes are
    // the reply). `uncached` asks the caller to bring the content in again and retry.
    struct Outcome {
        Outcome(Status refusal = Status::ok, models::s3files::NodePtr left = nullptr,  // NOLINT
                bool dropped = false)
            : status(refusal), node(std::move(left)), uncached(dropped) {}
        Status status;
        models::s3files::NodePtr node;
        bool uncached;
    };
    using Step = std::function<Outcome(Change& change, const models::s3files::FileSystem& fs,
                                       std::int64_t now, std::uint64_t limit)>;

    // Runs `step` in one transaction of the store on the export's file system (NFS3ERR_STALE
    // when it is gone); the store's errors become their nfsstat3.
    Outcome change(Files& store, const Step& step) const;
    // As `change`, for a step that needs the content of `id`: the content is brought in first,
    // and again (a few times at most) when the step finds it dropped in between.
    Outcome change_held(Files& store, FileId id, const Step& step) const;
    // Brings the content of the file `id` into its node (`Synchronizer::ensure_cached`); unless
    // `always`, a directory or a node whose content is held is left alone (and its atime too).
    Status bring_in(Files& store, FileId id, bool always) const;
    // Runs `seen` under the store's lock on the export's file system and the live node `id`
    // names in it, when both exist.
    void look_node(Files& store, FileId id,
                   const std::function<void(const models::s3files::FileSystem& fs,
                                            const FoundNode& found)>& seen) const;
    // The gate of a changing procedure: `permission` for `action`, then the store for writing.
    Result<std::shared_ptr<Files>> writable(FileId id, std::optional<std::string_view> name,
                                            std::string_view action) const;
    // The write step of CREATE, exclusive CREATE and MKDIR.
    Result<clients::nfs3::Created> create_node(FileId dir, std::string_view name, bool directory);

    std::string file_system_id_;
    std::string mount_target_id_;
    std::weak_ptr<Files> store_;
    Synchronizer& synchronizer_;
    clients::nfs3::HandleKey handle_key_{};
};

}  // namespace quoravin::services::s3files::nfs
