// The host side of EFS: the directories below the EFS root that back file systems, and the
// rules every path EFS uses must pass. `Root` holds the root open once and walks below it by
// descriptor only (openat with O_NOFOLLOW|O_DIRECTORY per component), so that a link a workload
// plants inside a file system can never redirect a create, a rename or a removal. Safe to share
// between threads; the calls themselves take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"

namespace quoravin::services::efs {

// "InternalFailure" "EFS filesystem operation failed" (500); the host's own error is dropped.
AwsError io();

}  // namespace quoravin::services::efs

namespace quoravin::services::efs::runtime {

// The path and each of its ancestors up to "/", examined without following links: a missing
// component is passed over, a link is "AccessDenied" "Symlinks are prohibited in EFS paths"
// (403), any other failure `io`.
void safe_path(const std::filesystem::path& path);

// An access point's root path made relative: root and "." components dropped, a NUL byte
// "BadRequest" "Invalid path", a ".." component "BadRequest" "Path traversal is prohibited"
// (both 400). The empty path stands for the directory it is joined to.
std::filesystem::path relative(std::string_view text);

class Root {
  public:
    // Creates the root and its missing ancestors (0755), checks it with `safe_path`, resolves it
    // to its canonical path and opens it (O_DIRECTORY|O_NOFOLLOW). Throws AwsError: the path
    // rules, `io`, and "InternalFailure" "EFS root must not contain ':'" (bind mounts name their
    // source and target as "{source}:{target}").
    explicit Root(const std::filesystem::path& path);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    // The canonical path of the root.
    const std::filesystem::path& path() const { return path_; }
    // {root}/{region}/{id}; checks nothing.
    std::filesystem::path directory(std::string_view region, std::string_view id) const;

    // Every call below first checks the root's own ancestors with `safe_path`, then walks below
    // the root by descriptor; a component that is a link is "AccessDenied" "Symlinks are
    // prohibited in EFS paths" (403), any other host failure `io`.

    // Makes the backing directory {region}/{id}: the region's directory when missing, then the
    // file system's own, created exclusively; each made 0700, then set to exactly 0755. False,
    // making nothing, when something of any type already stands at {region}/{id}.
    bool make_backing(std::string_view region, std::string_view id) const;
    // Whether {region}/{id} is a directory (a link there is refused as above).
    bool backing_exists(std::string_view region, std::string_view id) const;
    // The bytes of the files below {region}/{id}: regular files by their length, a link by its
    // own length (never followed), directories nothing. Crosses no mount.
    std::uint64_t size(std::string_view region, std::string_view id) const;
    // Renames {region}/{id} to the tombstone ".deleted-{uuid}" directly below the root and
    // answers the tombstone's name.
    std::string entomb(std::string_view region, std::string_view id, std::string_view uuid) const;
    // Renames a tombstone back to {region}/{id}.
    void restore(const std::string& tombstone, std::string_view region, std::string_view id) const;
    // Removes a directory below the root (a relative path, e.g. a tombstone or "{region}/{id}")
    // with all it holds, by descriptor: links are unlinked, never followed; a directory on
    // another device is not entered (the removal fails with `io`).
    void remove_tree(const std::filesystem::path& relative) const;
    // The tombstones left below the root, by name.
    std::vector<std::string> tombstones() const;
    // Every {region}/{id} directory below the root, as "{region}:{id}", in byte order.
    std::vector<std::string> backing_keys() const;

    // What stands at a path below the root (a relative path), examined component by component
    // by descriptor: nothing when a component is missing; a component above the last that is no
    // directory is "other". Owner, group and the low nine permission bits of what is there.
    struct Entry {
        enum class Kind : std::uint8_t { directory, other } kind;
        std::uint32_t uid;
        std::uint32_t gid;
        std::uint32_t mode;
    };
    std::optional<Entry> examine(const std::filesystem::path& relative) const;
    // Makes the single directory `relative` (its parent must exist): 0700, then set to exactly
    // `mode`. False, making nothing, when something already stands there; a failure to set the
    // mode removes it again.
    bool make_directory(const std::filesystem::path& relative, std::uint32_t mode) const;
    // Removes the empty directory `relative` (rmdir, never more).
    void remove_directory(const std::filesystem::path& relative) const;

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace quoravin::services::efs::runtime
