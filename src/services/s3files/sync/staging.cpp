/*
 * Implements the staged edits as copy, alter, put: a node is copied out of the change's tree,
 * altered, and put back as a new immutable node, while the old one stays valid for whoever holds
 * it. Each edit ends by raising the generation once, after its nodes are in place. File edits also
 * set the dirty flag, by which the synchronisation pass finds what to carry to the bucket.
 */
#include "services/s3files/sync/staging.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "services/s3files/errors.hpp"

namespace quoravin::services::s3files::sync {

namespace {

const Node* node_at(const FileSystem& fs, const std::string& path) {
    const auto* found = fs.nodes.find(path);
    return found ? found->get() : nullptr;
}

const Node& existing(const FileSystem& fs, const std::string& path) {
    const auto* node = node_at(fs, path);
    if (node == nullptr) throw missing();
    return *node;
}

// The content a write starts from: none unless it is cached.
const models::s3files::Blocks& held_blocks(const Node& node) {
    // Static, so that the reference to the empty value outlives the call.
    static const models::s3files::Blocks none;
    return node.cached && node.bytes ? *node.bytes : none;
}

// Counts one change of the tree.
void count_change(Change& change, const std::string& fs_id) {
    // Copies the file system as it stands in the change now, so it has to run after the node was
    // put; an earlier copy would bring the old tree back.
    auto fs = std::make_shared<FileSystem>(staged_file_system(change, fs_id));
    ++fs->generation;
    change.put_file_system(fs_id, std::move(fs));
}

// Puts `node` at `path` and counts one change of the tree.
NodePtr stage(Change& change, const std::string& fs_id, const std::string& path, Node node) {
    auto staged = std::make_shared<const Node>(std::move(node));
    change.put_node(fs_id, path, staged);
    count_change(change, fs_id);
    return staged;
}

}  // namespace

std::uint64_t cached_bytes(const FileSystem& fs) { return fs.held; }

const FileSystem& staged_file_system(const Change& change, const std::string& fs_id) {
    const auto* found = change.state().files.find(fs_id);
    if (found == nullptr) throw missing();
    return **found;
}

NodePtr create_node(Change& change, const std::string& fs_id, const std::string& path,
                    bool directory, std::optional<std::uint32_t> mode, std::int64_t now) {
    const auto& fs = staged_file_system(change, fs_id);
    Node node;
    const auto* tombstone = node_at(fs, path);
    // Both must be files: a directory has no version in the bucket to inherit or pass on.
    if (tombstone != nullptr && tombstone->deleted && !tombstone->directory && !directory) {
        node.base = tombstone->base;
    }
    node.inode = change.state().next_inode;
    change.set_next_inode(node.inode + 1);
    node.directory = directory;
    node.mode = mode.value_or(directory ? 0777 : 0666);
    node.modified = now;
    node.accessed = now;
    // Directories are not written to the bucket, so they start clean.
    node.dirty = !directory;
    node.changed = now;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr write_range(Change& change, const std::string& fs_id, const std::string& path,
                    std::uint64_t offset, std::string_view data, std::int64_t now) {
    const auto* there = staged_file_system(change, fs_id).nodes.find(path);
    if (there == nullptr) throw missing();
    // Holds the old node alive, because put_range needs it beside the new one.
    const NodePtr before = *there;
    Node node = *before;
    node.bytes = std::make_shared<const models::s3files::Blocks>(
        held_blocks(node).written(offset, data));
    // Taken from the new content, since a write may extend the file: 1 byte at offset 4 of "bb"
    // gives size 5.
    node.size = node.bytes->size();
    node.cached = true;
    node.dirty = true;
    node.modified = now;
    node.changed = now;
    auto staged = std::make_shared<const Node>(std::move(node));
    change.put_range(fs_id, path, before, staged, offset, data.size());
    count_change(change, fs_id);
    return staged;
}

NodePtr resize(Change& change, const std::string& fs_id, const std::string& path,
               std::uint64_t size, std::int64_t now) {
    Node node = existing(staged_file_system(change, fs_id), path);
    // Without cached content this starts from nothing, so the caller must have filled the file
    // first to keep its bytes.
    node.bytes = std::make_shared<const models::s3files::Blocks>(held_blocks(node).resized(size));
    node.size = size;
    node.cached = true;
    node.dirty = true;
    node.changed = now;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr set_attributes(Change& change, const std::string& fs_id, const std::string& path,
                       const NodeTimes& times, std::int64_t now) {
    Node node = existing(staged_file_system(change, fs_id), path);
    if (times.mode) node.mode = *times.mode;
    if (times.modified) node.modified = *times.modified;
    if (times.accessed) node.accessed = *times.accessed;
    if (!node.directory) node.dirty = true;
    node.changed = now;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr remove_node(Change& change, const std::string& fs_id, const std::string& path,
                    std::int64_t now) {
    Node node = existing(staged_file_system(change, fs_id), path);
    node.deleted = true;
    // Dirty makes the pass delete the object; a directory has none.
    node.dirty = !node.directory;
    node.modified = now;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr move_node(Change& change, const std::string& fs_id, const std::string& from,
                  const std::string& to, std::int64_t now) {
    const auto& fs = staged_file_system(change, fs_id);
    // Both copies are made before the first put, so nothing below relies on `fs` after the change
    // was edited.
    Node source = existing(fs, from);
    Node copy = source;
    source.deleted = true;
    source.dirty = true;
    // Put directly rather than through stage, so the whole move counts as one change of the tree.
    change.put_node(fs_id, from, std::make_shared<const Node>(std::move(source)));
    copy.inode = change.state().next_inode;
    change.set_next_inode(copy.inode + 1);
    // The old base names a version of another key and could not be in step at the new path.
    copy.base.reset();
    copy.dirty = true;
    copy.deleted = false;
    copy.modified = now;
    return stage(change, fs_id, to, std::move(copy));
}

}  // namespace quoravin::services::s3files::sync
