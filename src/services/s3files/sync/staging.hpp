// The node changes an NFS procedure stages inside its one transaction (FileStore::transact):
// each works on the live copy of one file system's tree through `Change::put_node`, so that the
// record of the transaction holds exactly the nodes it touched, and adds 1 to the file
// system's `generation`. None of them checks permissions, names or the cache limit: the
// caller did (`cached_bytes` gives the total to check against). Content is the node's
// decoded `bytes`: a change makes a new content value beside the old one. A creation, WRITE
// or SETATTR stamps `changed` with `now`; a WRITE is logged as its range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/s3files/book.hpp"

namespace quoravin::services::s3files::sync {

// The bytes every node of the file system holds together (the cache in use), as the book
// keeps them.
std::uint64_t cached_bytes(const FileSystem& fs);

// The file system `fs_id` as the change holds it now; "ResourceNotFoundException" (404)
// without one.
const FileSystem& staged_file_system(const Change& change, const std::string& fs_id);

// A new node at `path` (a tombstone there is replaced: a file keeps the tombstone's `base`, so
// its write-back overwrites that version): inode from `next_inode` (then incremented), mode
// 0o666 for a file and 0o777 for a directory unless `mode` is given, dirty for a file, times
// `now`. Returns the node staged.
NodePtr create_node(Change& change, const std::string& fs_id, const std::string& path,
                    bool directory, std::optional<std::uint32_t> mode, std::int64_t now);

// `data` written at `offset` of the cached file at `path` (a gap past the end reads as
// zeros): new size, dirty, `modified` = now.
NodePtr write_range(Change& change, const std::string& fs_id, const std::string& path,
                    std::uint64_t offset, std::string_view data, std::int64_t now);

// The cached file at `path` cut or zero-extended to `size`, dirty; `modified` untouched.
NodePtr resize(Change& change, const std::string& fs_id, const std::string& path,
               std::uint64_t size, std::int64_t now);

// The attributes SETATTR changes, each when given; a file is marked dirty whatever was given.
struct NodeTimes {
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> modified;
    std::optional<std::int64_t> accessed;
};
NodePtr set_attributes(Change& change, const std::string& fs_id, const std::string& path,
                       const NodeTimes& times, std::int64_t now);

// The node at `path` becomes a tombstone (a file dirty, a directory not), `modified` = now;
// its inode, content, size and `base` stay. A directory's own tombstone is dropped by the next
// pass.
NodePtr remove_node(Change& change, const std::string& fs_id, const std::string& path,
                    std::int64_t now);

// The file at `from` becomes a tombstone and a copy goes to `to` (replacing a tombstone
// there) with a new inode, no `base`, dirty, `modified` = now. The caller brought the
// content in first. Returns the node at `to`.
NodePtr move_node(Change& change, const std::string& fs_id, const std::string& from,
                  const std::string& to, std::int64_t now);

}  // namespace quoravin::services::s3files::sync
