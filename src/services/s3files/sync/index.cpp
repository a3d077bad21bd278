/*
 * Reads one file system's tree through two maps: the inode index, which leads from a number to a
 * path, and the node map, whose sorted path keys let a directory be read as one range that starts
 * at its prefix. Nothing is changed here, and the children listing hands out tombstones while the
 * other two lookups pass over them.
 */
#include "services/s3files/sync/index.hpp"

namespace quoravin::services::s3files::sync {

namespace {

std::string entry_prefix(const std::string& parent) { return parent.empty() ? "" : parent + "/"; }

}  // namespace

std::optional<IndexedNode> node_by_inode(const models::s3files::FileSystem& fs,
                                         std::uint64_t inode) {
    const auto* path = fs.inodes.find(inode);
    if (path == nullptr) return std::nullopt;
    const auto* node = fs.nodes.find(*path);
    // A tombstone keeps its entry in the index, so finding a path is not enough.
    if (node == nullptr || (*node)->inode != inode || (*node)->deleted) return std::nullopt;
    return IndexedNode{*path, *node};
}

std::vector<IndexedNode> children(const models::s3files::FileSystem& fs, const std::string& parent,
                                  const std::string& after, std::size_t limit) {
    std::vector<IndexedNode> out;
    const auto prefix = entry_prefix(parent);
    auto it = fs.nodes.lower_bound(after.empty() ? prefix : after);
    while (it != fs.nodes.end() && out.size() < limit) {
        const auto& [path, node] = *it;
        if (path.compare(0, prefix.size(), prefix) != 0) break;
        const auto rest = std::string_view(path).substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash != std::string_view::npos) {
            // Inside a child's subtree: every key from "<child>/" sorts before "<child>0".
            it = fs.nodes.lower_bound(prefix + std::string(rest.substr(0, slash)) + "0");
            continue;
        }
        // lower_bound lands on `after` itself when that key exists, so it is left out here.
        if (!rest.empty() && path != after) out.push_back({path, node});
        ++it;
    }
    return out;
}

bool has_live_children(const models::s3files::FileSystem& fs, const std::string& parent) {
    const auto prefix = entry_prefix(parent);
    for (auto it = fs.nodes.lower_bound(prefix); it != fs.nodes.end(); ++it) {
        const auto& [path, node] = *it;
        if (path.compare(0, prefix.size(), prefix) != 0) break;
        // The root's prefix is empty and matches the root's own key "", which must not count as
        // its own child.
        if (path.size() == prefix.size()) continue;
        if (!node->deleted) return true;
    }
    return false;
}

}  // namespace quoravin::services::s3files::sync
