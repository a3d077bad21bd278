/*
 * Keeps a directory tree in one map from file id to node, where a directory's children map names
 * to ids, so each step down a path is a second lookup in that map. Public calls lock the mutex,
 * turn ids into nodes with find or directory, and report failure as a Status instead of throwing.
 * make adds a node and its directory entry together, and remove and rename drop both together, so
 * an entry found in a directory leads to a live node. Ids come from a counter and are not reused,
 * so the id of a deleted file answers stale from then on.
 */
#include "test_support/memory_file_system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace quoravin::clients::nfs3 {

namespace {

std::uint32_t now_seconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

bool bad_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it and only the slash would be refused.
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() {
    Node root;
    root.directory = true;
    root.mode = 0777;
    root.modified = now_seconds();
    nodes_.emplace(root_id, std::move(root));
}

void MemoryFileSystem::with_many_files() {
    const FileId many = make(root_id, "many", true).value().fileid;
    for (int i = 0; i < 1500; ++i) make(many, fmt::format("f{:04}", i), false);
}

// Returns null for an unknown id. The pointer stays good while other nodes come and go, since
// std::map does not move its elements, but not past the erasure of its own node.
MemoryFileSystem::Node* MemoryFileSystem::find(FileId id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Separates an id that no longer exists (stale) from one that names a regular file (notdir).
Result<MemoryFileSystem::Node*> MemoryFileSystem::directory(FileId id) {
    Node* node = find(id);
    if (node == nullptr) return Status::stale;
    if (!node->directory) return Status::notdir;
    return node;
}

Attributes MemoryFileSystem::attributes_of(FileId id, const Node& node) const {
    Attributes a;
    a.type = node.directory ? FileType::directory : FileType::regular;
    a.mode = node.mode;
    // Link counts are fixed, not counted: a directory reports 2 however many subdirectories it
    // holds.
    a.nlink = node.directory ? 2 : 1;
    a.uid = a.gid = 65534;
    a.size = a.used = node.data.size();
    a.fsid = 1;
    a.fileid = id;
    a.atime = a.mtime = a.ctime = Time{node.modified, 0};
    return a;
}

// Does not check the size limit, so setattr and create do that before calling it.
void MemoryFileSystem::apply(Node& node, const SetAttributes& changes) {
    // Only the permission bits are kept: 04755 is stored as 0755.
    if (changes.mode) node.mode = *changes.mode & 0777;
    // Growing a file fills the new part with zero bytes; a size given for a directory is ignored.
    if (changes.size && !node.directory) node.data.resize(*changes.size, '\0');
    if (changes.mtime.how == SetTime::How::client_time) node.modified = changes.mtime.time.seconds;
    if (changes.mtime.how == SetTime::How::server_time) node.modified = now_seconds();
}

Result<FileId> MemoryFileSystem::lookup(FileId dir, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto parent = directory(dir);
    if (!parent.ok()) return parent.status();
    auto it = parent.value()->children.find(name);
    if (it == parent.value()->children.end()) return Status::noent;
    return it->second;
}

Result<Attributes> MemoryFileSystem::getattr(FileId id) {
    std::lock_guard lock(mutex_);
    Node* node = find(id);
    if (node == nullptr) return Status::stale;
    return attributes_of(id, *node);
}

Result<Attributes> MemoryFileSystem::setattr(FileId id, const SetAttributes& changes) {
    std::lock_guard lock(mutex_);
    Node* node = find(id);
    if (node == nullptr) return Status::stale;
    if (changes.size && *changes.size > max_file_size) return Status::fbig;
    apply(*node, changes);
    return attributes_of(id, *node);
}

Result<ReadData> MemoryFileSystem::read(FileId id, std::uint64_t offset, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    Node* node = find(id);
    if (node == nullptr) return Status::stale;
    if (node->directory) return Status::isdir;
    const std::uint64_t size = node->data.size();
    // Clamping both ends turns a read past the end into an empty result with the end flag set. For
    // a 12-byte file, offset 10 and count 5 give start 10 and end 12: two bytes, end reached.
    const std::uint64_t start = std::min(offset, size);
    const std::uint64_t end = std::min(start + count, size);
    return ReadData{node->data.substr(start, end - start), end == size};
}

Result<Attributes> MemoryFileSystem::write(FileId id, std::uint64_t offset, std::string_view data) {
    std::lock_guard lock(mutex_);
    Node* node = find(id);
    if (node == nullptr) return Status::stale;
    if (node->directory) return Status::isdir;
    // Testing the offset first keeps the subtraction from wrapping, and subtracting instead of
    // adding keeps a huge offset from overflowing the sum.
    if (offset > max_file_size || data.size() > max_file_size - offset) return Status::fbig;
    // A write beyond the end leaves a gap of zeros: two bytes written at offset 5 of a 3-byte file
    // make it 7 long, with bytes 3 and 4 zero.
    if (node->data.size() < offset + data.size()) node->data.resize(offset + data.size(), '\0');
    node->data.replace(offset, data.size(), data);
    node->modified = now_seconds();
    return attributes_of(id, *node);
}

// Takes no lock, because create, create_exclusive and mkdir call it with the mutex held and
// std::mutex cannot be locked twice by one thread. The checks come before the id is drawn, so a
// refused name changes nothing.
Result<Created> MemoryFileSystem::make(FileId dir, std::string_view name, bool as_directory) {
    if (bad_name(name)) return Status::acces;
    auto parent = directory(dir);
    if (!parent.ok()) return parent.status();
    if (parent.value()->children.count(name) != 0) return Status::exist;
    const FileId id = next_id_++;
    Node node;
    node.directory = as_directory;
    node.mode = as_directory ? 0777 : 0666;
    node.modified = now_seconds();
    parent.value()->children.emplace(std::string(name), id);
    auto& made = nodes_.emplace(id, std::move(node)).first->second;
    return Created{id, attributes_of(id, made)};
}

Result<Created> MemoryFileSystem::create(FileId dir, std::string_view name,
                                         const SetAttributes& attributes) {
    std::lock_guard lock(mutex_);
    // Checked before make, so that a refused size leaves no empty file behind.
    if (attributes.size && *attributes.size > max_file_size) return Status::fbig;
    auto made = make(dir, name, false);
    if (!made.ok()) return made;
    Node& node = *find(made.value().fileid);
    apply(node, attributes);
    // The attributes are built again because those in made date from before apply.
    return Created{made.value().fileid, attributes_of(made.value().fileid, node)};
}

Result<FileId> MemoryFileSystem::create_exclusive(FileId dir, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto made = make(dir, name, false);
    if (!made.ok()) return made.status();
    return made.value().fileid;
}

Result<Created> MemoryFileSystem::mkdir(FileId dir, std::string_view name) {
    std::lock_guard lock(mutex_);
    return make(dir, name, true);
}

// Serves files and directories alike; a directory must be empty, or its children would be left
// without a path.
Status MemoryFileSystem::remove(FileId dir, std::string_view name) {
    std::lock_guard lock(mutex_);
    auto parent = directory(dir);
    if (!parent.ok()) return parent.status();
    auto it = parent.value()->children.find(name);
    if (it == parent.value()->children.end()) return Status::noent;
    Node* node = find(it->second);
    if (node != nullptr && node->directory && !node->children.empty()) return Status::notempty;
    // The node goes first because its id is read from the entry that the next line erases.
    nodes_.erase(it->second);
    parent.value()->children.erase(it);
    return Status::ok;
}

Status MemoryFileSystem::rename(FileId from_dir, std::string_view from_name, FileId to_dir,
                                std::string_view to_name) {
    std::lock_guard lock(mutex_);
    if (bad_name(to_name)) return Status::acces;
    auto from = directory(from_dir);
    if (!from.ok()) return from.status();
    auto to = directory(to_dir);
    if (!to.ok()) return to.status();
    auto it = from.value()->children.find(from_name);
    if (it == from.value()->children.end()) return Status::noent;
    // The file keeps its id under the new name, so a client that holds the id can go on using it.
    const FileId moved = it->second;
    if (find(moved)->directory) return Status::notsupp;  // no cycle checks here
    auto target = to.value()->children.find(to_name);
    if (target != to.value()->children.end()) {
        // Renaming a file onto itself must stop here, since the lines below would erase the very
        // node being moved.
        if (target->second == moved) return Status::ok;
        if (find(target->second)->directory) return Status::isdir;
        nodes_.erase(target->second);
        to.value()->children.erase(target);
    }
    from.value()->children.erase(from.value()->children.find(from_name));
    to.value()->children.emplace(std::string(to_name), moved);
    return Status::ok;
}

// Pages by file id: after is the last id the caller has seen, so entries added or removed between
// calls do not shift the rest. In a fresh "many", ids 3 to 1502, a request for 2000 from 0 gives
// ids 3 to 1026; the next, after 1026, gives the remaining 476 and sets end.
Result<DirectoryPage> MemoryFileSystem::readdir(FileId dir, FileId after, std::size_t wanted) {
    std::lock_guard lock(mutex_);
    auto parent = directory(dir);
    if (!parent.ok()) return parent.status();
    std::vector<DirectoryEntry> entries;
    for (const auto& [name, id] : parent.value()->children) {
        if (id > after) entries.push_back({id, name, attributes_of(id, *find(id))});
    }
    // The children map is ordered by name, while the resume point is an id, so the cut below needs
    // this sort.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.fileid < b.fileid; });
    const std::size_t limit = std::min<std::size_t>(wanted, 1024);
    DirectoryPage page;
    page.end = entries.size() <= limit;
    if (!page.end) entries.resize(limit);
    page.entries = std::move(entries);
    return page;
}

Result<FsInfo> MemoryFileSystem::fsinfo(FileId id) {
    // getattr takes the lock itself, so this method must not hold it.
    auto attributes = getattr(id);
    if (!attributes.ok()) return attributes.status();
    FsInfo info;
    info.attributes = attributes.value();
    info.maxfilesize = max_file_size;
    return info;
}

Result<FileId> MemoryFileSystem::resolve_mount_path(std::string_view path) {
    std::lock_guard lock(mutex_);
    FileId at = root_id;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // Skips leading, doubled and trailing slashes: "/many//" resolves like "many", and "/" or
        // an empty path gives the root.
        if (part.empty()) continue;
        auto parent = directory(at);
        // A regular file in the middle of the path answers noent; only one at its end answers
        // notdir.
        if (!parent.ok()) return Status::noent;
        auto it = parent.value()->children.find(part);
        if (it == parent.value()->children.end()) return Status::noent;
        at = it->second;
    }
    if (!find(at)->directory) return Status::notdir;
    return at;
}

}  // namespace quoravin::clients::nfs3
