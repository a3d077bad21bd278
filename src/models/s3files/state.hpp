// The S3 Files state: every file system with its tree of files and directories, every access
// point, mount target and idempotency token, and the counter of inode numbers. Records are shared
// immutable values and every map is a PersistentMap, so copying a state copies a few pointers
// and a change builds new records beside the old ones. A value: one FilesState is changed only
// under its owner's lock; distinct copies may be read on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/aws/idempotency.hpp"
#include "models/persistent_map.hpp"

namespace quoravin::models::s3files {

// The one POSIX identity of every node, access point and root directory.
inline constexpr std::uint32_t nobody = 65534;

// A file's content, decoded, in blocks of `block_size` bytes (all but the last whole) that the
// versions of a file share: a write copies the blocks it touches and the list of the others, not
// the whole content. A value; never changed once made.
class Blocks {
  public:
    static constexpr std::size_t block_size = std::size_t{256} << 10;

    Blocks() = default;
    explicit Blocks(std::string_view bytes);
    Blocks(std::size_t count, char filler) : Blocks(std::string(count, filler)) {}

    std::uint64_t size() const { return size_; }
    // The bytes [offset, offset + length), cut at the end.
    std::string slice(std::uint64_t offset, std::uint64_t length) const;
    std::string whole() const { return slice(0, size_); }
    // This content cut or filled with zeros to `size` bytes.
    Blocks resized(std::uint64_t size) const;
    // This content with `data` at `offset`, zeros filling any gap after the end.
    Blocks written(std::uint64_t offset, std::string_view data) const;
    // By value.
    bool operator==(const Blocks& other) const;

  private:
    std::vector<std::shared_ptr<const std::string>> blocks_;
    std::uint64_t size_ = 0;
};

// A file's whole content; one value shared by every copy of the state that holds it.
using Content = std::shared_ptr<const Blocks>;

// One file or directory of a file system's tree.
struct Node {
    std::uint64_t inode = 0;
    bool directory = false;
    // The content held; null when nothing is held. Stored as base64 (standard alphabet, padded).
    Content bytes;
    std::uint64_t size = 0;
    bool cached = true;
    std::uint32_t mode = 0;  // permission bits, 0 to 0777
    std::uint32_t uid = nobody;
    std::uint32_t gid = nobody;
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
    // The bucket object version last synchronised with; none for a node made here.
    std::optional<std::string> base;
    bool dirty = false;
    bool deleted = false;
    // When a creation, WRITE or SETATTR last changed the file (whole seconds since the epoch);
    // 0 for a node that none changed here.
    std::int64_t changed = 0;

    // The content held ("" when none), copied whole, and its length.
    std::string content() const { return bytes ? bytes->whole() : std::string(); }
    std::uint64_t held() const { return bytes ? bytes->size() : 0; }

    // Content compared by value (none and empty alike).
    bool operator==(const Node& other) const;
};
using NodePtr = std::shared_ptr<const Node>;
// Path relative to the root ("" is the root, no leading or trailing "/") to node.
using Nodes = PersistentMap<std::string, NodePtr>;

struct FileSystem {
    // The API's description object ("fileSystemId", "fileSystemArn", "tags" ...).
    nlohmann::json description;
    std::string region;
    std::string bucket;
    std::string prefix;
    std::optional<std::string> policy;
    nlohmann::json synchronization;
    Nodes nodes;
    std::optional<std::string> error;
    std::uint64_t generation = 0;
    // The principal whose call created it (principal_of its ARN); empty for one created before
    // file systems named theirs. Stored as "owner" only when not empty.
    std::string owner = {};
    // Derived from `nodes`, never stored, kept by every change of them (`index_node`): the path
    // of every node by its inode, and the bytes the nodes hold together.
    PersistentMap<std::uint64_t, std::string> inodes;
    std::uint64_t held = 0;

    // Every member but `nodes` equal.
    bool same_header(const FileSystem& other) const;
};
using FileSystemPtr = std::shared_ptr<const FileSystem>;

// Brings `fs`'s `inodes` and `held` up to date for the node at `path` going from `before` to
// `after` (either null: none).
void index_node(FileSystem& fs, const std::string& path, const Node* before, const Node* after);
// Rebuilds `inodes` and `held` from `nodes`; from `base`'s when given, by the nodes that differ.
void index_nodes(FileSystem& fs, const FileSystem* base = nullptr);
using JsonPtr = std::shared_ptr<const nlohmann::json>;
// The first use of a client token: the request's fingerprint and, as `result`, the id of the
// resource it created. Stored as the two-text array [fingerprint, id]; no lifetime.
using Token = aws::idempotency::Use;

// An access point's or a mount target's record: the object its reads answer and, as "creator",
// the principal whose call made it (principal_of its ARN), absent for one made before records
// named theirs.
inline constexpr char creator_member[] = "creator";
// The record's creator; empty when it names none.
std::string creator_of(const nlohmann::json& record);
// The record as the API shows it: without its creator.
nlohmann::json shown_record(const nlohmann::json& record);

struct FilesState {
    PersistentMap<std::string, FileSystemPtr> files;
    PersistentMap<std::string, JsonPtr> points;
    PersistentMap<std::string, JsonPtr> targets;
    PersistentMap<std::string, Token> tokens;
    std::uint64_t next_inode = 2;
};

// The compact JSON text of each record, members in declaration order and absent optional texts
// as null: the form whose length the catalog quota measures.
std::string node_text(const Node& node);
// node_text(node).size(), without encoding the content.
std::size_t node_text_length(const Node& node);
// The file system without the entries of its nodes: `"nodes":{}` in their place.
std::string file_system_frame_text(const FileSystem& fs);
std::string token_text(const Token& token);
// The whole state's compact text (declaration order).
std::string state_text(const FilesState& state);
// The compact text of a JSON string holding `key` (quotes and escapes).
std::string key_text(const std::string& key);

// The JSON value trees, objects in name order (what the catalog document holds).
nlohmann::json node_json(const Node& node);
// Without "nodes" when `with_nodes` is false.
nlohmann::json file_system_json(const FileSystem& fs, bool with_nodes = true);
nlohmann::json state_json(const FilesState& state);

// Thrown by `read_node` for "bytes" that are not canonical base64.
struct CorruptBytes : std::invalid_argument {
    CorruptBytes() : std::invalid_argument("bytes are not base64") {}
};

// The readers; each throws std::invalid_argument naming what does not read (a missing required
// member, a member of the wrong type or range). A file system read with its nodes is indexed.
Node read_node(const nlohmann::json& value);
// `with_nodes` false reads a record without "nodes" (a change record's file system).
FileSystem read_file_system(const nlohmann::json& value, bool with_nodes = true);
Token read_token(const nlohmann::json& value);
FilesState read_state(const nlohmann::json& value);

}  // namespace quoravin::models::s3files
