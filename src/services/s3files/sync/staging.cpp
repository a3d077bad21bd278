#include "services/s3files/sync/staging.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "models/base64.hpp"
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

std::string decoded(const Node& node) {
    if (!node.cached || node.bytes.empty()) return {};
    auto bytes = models::base64::decode(node.bytes);
    if (!bytes) throw AwsError::internal("Corrupt file bytes");
    return std::move(*bytes);
}

// Puts `node` at `path` and counts one change of the tree.
NodePtr stage(Change& change, const std::string& fs_id, const std::string& path, Node node) {
    auto staged = std::make_shared<const Node>(std::move(node));
    change.put_node(fs_id, path, staged);
    auto fs = std::make_shared<FileSystem>(staged_file_system(change, fs_id));
    ++fs->generation;
    change.put_file_system(fs_id, std::move(fs));
    return staged;
}

}  // namespace

std::uint64_t cached_bytes(const FileSystem& fs, std::uint64_t over) {
    std::uint64_t total = 0;
    std::string scratch;
    fs.nodes.for_each([&](const std::string&, const NodePtr& node) {
        if (node->bytes.empty()) return;
        if (models::base64::decode_into(node->bytes, scratch)) {
            total += scratch.size();
        } else {
            total += over;
        }
    });
    return total;
}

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
    if (tombstone != nullptr && tombstone->deleted && !tombstone->directory && !directory) {
        node.base = tombstone->base;
    }
    node.inode = change.state().next_inode;
    change.set_next_inode(node.inode + 1);
    node.directory = directory;
    node.mode = mode.value_or(directory ? 0777 : 0666);
    node.modified = now;
    node.accessed = now;
    node.dirty = !directory;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr write_range(Change& change, const std::string& fs_id, const std::string& path,
                    std::uint64_t offset, std::string_view data, std::int64_t now) {
    Node node = existing(staged_file_system(change, fs_id), path);
    auto content = decoded(node);
    const auto end = offset + data.size();
    if (content.size() < end) content.resize(end, '\0');
    std::copy(data.begin(), data.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
    node.size = content.size();
    node.bytes = models::base64::encode(content);
    node.cached = true;
    node.dirty = true;
    node.modified = now;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr resize(Change& change, const std::string& fs_id, const std::string& path,
               std::uint64_t size) {
    Node node = existing(staged_file_system(change, fs_id), path);
    auto content = decoded(node);
    content.resize(size, '\0');
    node.size = size;
    node.bytes = models::base64::encode(content);
    node.cached = true;
    node.dirty = true;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr set_attributes(Change& change, const std::string& fs_id, const std::string& path,
                       const NodeTimes& times) {
    Node node = existing(staged_file_system(change, fs_id), path);
    if (times.mode) node.mode = *times.mode;
    if (times.modified) node.modified = *times.modified;
    if (times.accessed) node.accessed = *times.accessed;
    if (!node.directory) node.dirty = true;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr remove_node(Change& change, const std::string& fs_id, const std::string& path,
                    std::int64_t now) {
    Node node = existing(staged_file_system(change, fs_id), path);
    node.deleted = true;
    node.dirty = !node.directory;
    node.modified = now;
    return stage(change, fs_id, path, std::move(node));
}

NodePtr move_node(Change& change, const std::string& fs_id, const std::string& from,
                  const std::string& to, std::int64_t now) {
    const auto& fs = staged_file_system(change, fs_id);
    Node source = existing(fs, from);
    Node copy = source;
    source.deleted = true;
    source.dirty = true;
    change.put_node(fs_id, from, std::make_shared<const Node>(std::move(source)));
    copy.inode = change.state().next_inode;
    change.set_next_inode(copy.inode + 1);
    copy.base.reset();
    copy.dirty = true;
    copy.deleted = false;
    copy.modified = now;
    return stage(change, fs_id, to, std::move(copy));
}

}  // namespace quoravin::services::s3files::sync
