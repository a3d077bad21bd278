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
#include <string>
#include <utility>

#include "models/persistent_map.hpp"

namespace quoravin::models::s3files {

// The one POSIX identity of every node, access point and root directory.
inline constexpr std::uint32_t nobody = 65534;

// One file or directory of a file system's tree.
struct Node {
    std::uint64_t inode = 0;
    bool directory = false;
    // The whole content, base64 (standard alphabet, padded); empty when nothing is held.
    std::string bytes;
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

    bool operator==(const Node&) const = default;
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

    // Every member but `nodes` equal.
    bool same_header(const FileSystem& other) const;
};
using FileSystemPtr = std::shared_ptr<const FileSystem>;
using JsonPtr = std::shared_ptr<const nlohmann::json>;
// (request fingerprint, id of the resource the request created).
using Token = std::pair<std::string, std::string>;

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

// The readers; each throws std::invalid_argument naming what does not read (a missing required
// member, a member of the wrong type or range).
Node read_node(const nlohmann::json& value);
// `with_nodes` false reads a record without "nodes" (a change record's file system).
FileSystem read_file_system(const nlohmann::json& value, bool with_nodes = true);
Token read_token(const nlohmann::json& value);
FilesState read_state(const nlohmann::json& value);

}  // namespace quoravin::models::s3files
