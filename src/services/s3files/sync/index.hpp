// Lookups in one file system's tree that the NFS side makes under the store's lock: the live
// node of an inode with its path, and the entries of a directory. Paths are the node map's
// keys ("" the root); a directory's entries are the keys that begin with its path and "/" and
// hold no further "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/s3files/state.hpp"

namespace quoravin::services::s3files::sync {

struct IndexedNode {
    std::string path;
    models::s3files::NodePtr node;
};

// The live node (not a tombstone) whose inode is `inode`, with its path; none without one.
// Through the file system's inode index (FileSystem::inodes).
std::optional<IndexedNode> node_by_inode(const models::s3files::FileSystem& fs,
                                         std::uint64_t inode);

// The entries of the directory at `parent`, tombstones included (the caller skips them), in
// path order, after the entry whose path is `after` (from the first when empty), at most
// `limit` of them.
std::vector<IndexedNode> children(const models::s3files::FileSystem& fs, const std::string& parent,
                                  const std::string& after = {}, std::size_t limit = SIZE_MAX);

// Whether the directory at `parent` holds a live entry.
bool has_live_children(const models::s3files::FileSystem& fs, const std::string& parent);

}  // namespace quoravin::services::s3files::sync
