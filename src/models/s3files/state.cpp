/*
 * Holds file contents as shared blocks, keeps the inode index of a file system, and turns the
 * whole state into JSON and back. A resize or write makes a new Blocks that copies the blocks it
 * alters and shares the rest with the old one. The inode index and the held count follow from the
 * nodes and are not written out, so reading rebuilds them. One set of writers goes straight to
 * text and another builds json values with the same members, and the readers find members by name,
 * so they accept both. Malformed input ends a read with an exception.
 */
#include "models/s3files/state.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "models/base64.hpp"
#include "models/json/objects.hpp"
#include "models/json/optional.hpp"

namespace quoravin::models::s3files {

namespace {

using models::json::object_of;
using models::json::optional_json;
using nlohmann::json;

// Appends text as a quoted JSON string. Plain text is copied as it is; the rest goes through
// nlohmann's dump(), which escapes it and throws when it is not valid UTF-8.
void append_text(std::string& out, const std::string& text) {
    // Printable ASCII without quote or backslash needs no escaping; the loop has no early exit so
    // that it runs over whole vectors.
    unsigned bad = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        bad |= static_cast<unsigned>(u < 0x20 || u >= 0x7f || u == '"' || u == '\\');
    }
    const bool plain = bad == 0;
    if (!plain) {
        out += json(text).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Null means no value and so stays apart from an empty text, which is written as a pair of quotes.
// read_optional turns null back into none.
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_text(out, *text);
    } else {
        out += "null";
    }
}

// [[noreturn]] lets the readers below end in a call to fail without returning a value after it.
[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument(what); }

// The reference points into object and is valid only as long as object is.
const json& required(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) fail(std::string("missing member ") + name);
    return *found;
}

// nlohmann stores a parsed 5 as unsigned but a json made from an int 5 as signed, so both forms
// are accepted. -5 and 5.0 are refused.
std::uint64_t read_u64(const json& value, const char* name) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return value.get<std::uint64_t>();
    fail(std::string(name) + " is not an unsigned integer");
}

std::uint32_t read_u32(const json& value, const char* name) {
    // The range is tested before the cast, which would otherwise turn 4294967296 into 0.
    const auto number = read_u64(value, name);
    if (number > std::numeric_limits<std::uint32_t>::max())
        fail(std::string(name) + " is out of range");
    return static_cast<std::uint32_t>(number);
}

std::int64_t read_i64(const json& value, const char* name) {
    // is_number_integer is also true for unsigned values, so these have to be handled first.
    // 9223372036854775808 is one above the largest int64 and is refused here instead of wrapping
    // to a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(std::string(name) + " is out of range");
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    fail(std::string(name) + " is not an integer");
}

bool read_bool(const json& value, const char* name) {
    if (!value.is_boolean()) fail(std::string(name) + " is not a boolean");
    return value.get<bool>();
}

std::string read_text(const json& value, const char* name) {
    if (!value.is_string()) fail(std::string(name) + " is not a string");
    return value.get<std::string>();
}

// A missing member and a null both give none; any other value has to be a text, or the read fails.
std::optional<std::string> read_optional(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return read_text(*found, name);
}

const json& read_object(const json& value, const char* name) {
    if (!value.is_object()) fail(std::string(name) + " is not an object");
    return value;
}

// Reads a JSON object into a map, with read turning each item into a Value. An exception from read
// passes through, so no partly filled map comes back.
template <class Value, class Read>
PersistentMap<std::string, Value> read_map(const json& value, const char* name, Read&& read) {
    std::vector<std::pair<std::string, Value>> entries;
    for (const auto& [key, item] : read_object(value, name).items())
        entries.emplace_back(key, read(item));
    // nlohmann's objects iterate in key order, the map's own.
    return PersistentMap<std::string, Value>::from_sorted(std::move(entries));
}

}  // namespace

// Cuts bytes into blocks of block_size, of which only the last may be shorter; the other methods
// rely on that shape. If block_size were 4, 10 bytes would give (10 + 3) / 4 = 3 blocks, of 4, 4
// and 2 bytes. No bytes give no blocks.
Blocks::Blocks(std::string_view bytes) : size_(bytes.size()) {
    blocks_.reserve((bytes.size() + block_size - 1) / block_size);
    for (std::size_t at = 0; at < bytes.size(); at += block_size) {
        blocks_.push_back(std::make_shared<const std::string>(bytes.substr(at, block_size)));
    }
}

// Copies up to length bytes from offset, fewer at the end of the content and none from beyond it.
// If block_size were 4, slice(3, 6) of 10 bytes would take 1 byte from block 0, 4 from block 1 and
// 1 from block 2.
std::string Blocks::slice(std::uint64_t offset, std::uint64_t length) const {
    std::string out;
    if (offset >= size_) return out;
    // offset is below size_ here, so the subtraction cannot wrap.
    length = std::min(length, size_ - offset);
    out.reserve(length);
    for (auto index = offset / block_size; out.size() < length; ++index) {
        const std::string& block = *blocks_[index];
        // Only the first block is entered part-way. It gives at least one byte, so out is no
        // longer empty for the blocks after it.
        const auto within = out.empty() ? offset % block_size : 0;
        out.append(block, within,
                   std::min<std::uint64_t>(block.size() - within, length - out.size()));
    }
    return out;
}

// Gives the content cut or extended with zero bytes to size, and leaves this object as it is. If
// block_size were 4, going from 6 to 9 bytes would share block 0, copy block 1 and pad it from 2
// to 4 bytes, and add a block of 1 zero byte.
Blocks Blocks::resized(std::uint64_t size) const {
    // One full block of zeros serves all the full blocks added by growing, so a large extension
    // costs pointers and not content.
    static const auto zeros = std::make_shared<const std::string>(block_size, '\0');
    Blocks out;
    out.size_ = size;
    const auto count = (size + block_size - 1) / block_size;
    out.blocks_.reserve(count);
    for (std::uint64_t index = 0; index < count; ++index) {
        const auto length = std::min<std::uint64_t>(block_size, size - index * block_size);
        // A block whose length stays the same keeps its content, so its pointer can be shared. The
        // old or new last block may differ in length and is then copied.
        if (index < blocks_.size() && blocks_[index]->size() == length) {
            out.blocks_.push_back(blocks_[index]);
        } else if (index < blocks_.size()) {
            auto block = *blocks_[index];
            block.resize(length, '\0');
            out.blocks_.push_back(std::make_shared<const std::string>(std::move(block)));
        } else {
            out.blocks_.push_back(
                length == block_size ? zeros : std::make_shared<const std::string>(length, '\0'));
        }
    }
    return out;
}

// Gives the content with data put at offset. Resizing first fills a gap before offset with zeros
// and makes sure that the loop finds a block for each position it writes.
Blocks Blocks::written(std::uint64_t offset, std::string_view data) const {
    Blocks out = resized(std::max(size_, offset + data.size()));
    for (auto at = offset; !data.empty();) {
        auto& slot = out.blocks_[at / block_size];
        const auto within = at % block_size;
        // Stops at the end of the block, so the next round starts on a block boundary. If
        // block_size were 4, writing 6 bytes at offset 3 would go in steps of 1, 4 and 1.
        const auto count = std::min<std::uint64_t>(data.size(), slot->size() - within);
        // The block may be shared with the earlier content or be the common block of zeros, so a
        // changed copy takes its place in the slot.
        auto block = *slot;
        block.replace(within, count, data.data(), count);
        slot = std::make_shared<const std::string>(std::move(block));
        at += count;
        data.remove_prefix(count);
    }
    return out;
}

bool Blocks::operator==(const Blocks& other) const {
    // Equal sizes mean equal numbers of blocks, so the index below is valid on both sides.
    if (size_ != other.size_) return false;
    for (std::size_t index = 0; index < blocks_.size(); ++index) {
        // Comparing pointers first spares the byte comparison for blocks that both sides share.
        if (blocks_[index] != other.blocks_[index] && *blocks_[index] != *other.blocks_[index]) {
            return false;
        }
    }
    return true;
}

bool Node::operator==(const Node& other) const {
    // The same pointer settles it at once. Otherwise the held counts are compared before the
    // contents, and bytes is dereferenced only when the count is not 0, as it may be null.
    const bool same_content =
        bytes == other.bytes || (held() == other.held() && (held() == 0 || *bytes == *other.bytes));
    return same_content && inode == other.inode && directory == other.directory &&
           size == other.size && cached == other.cached && mode == other.mode && uid == other.uid &&
           gid == other.gid && modified == other.modified && accessed == other.accessed &&
           base == other.base && dirty == other.dirty && deleted == other.deleted &&
           changed == other.changed;
}

// Brings the inode index and held up to date for one path whose node went from before to after;
// null stands for no node on that side. fs.nodes must already hold the new nodes, because the
// tombstone test looks them up there.
void index_node(FileSystem& fs, const std::string& path, const Node* before, const Node* after) {
    if (before != nullptr) {
        const auto* indexed = fs.inodes.find(before->inode);
        // After a move the inode may already be indexed at its new path, and that entry has to
        // stay. Say inode 5 moves from "b" to "a": "a" is handled first, so at "b" the index names
        // "a" and nothing is erased.
        if (indexed != nullptr && *indexed == path) fs.inodes.erase(before->inode);
        fs.held -= before->held();
    }
    if (after != nullptr) {
        // A tombstone never hides a live node of the same inode at another path.
        const auto* indexed = fs.inodes.find(after->inode);
        const auto* other = indexed && *indexed != path ? fs.nodes.find(*indexed) : nullptr;
        if (!(after->deleted && other != nullptr && (*other)->inode == after->inode &&
              !(*other)->deleted)) {
            fs.inodes.insert_or_assign(after->inode, path);
        }
        fs.held += after->held();
    }
}

// Starts from the index and count of base and applies only the nodes that differ, so a small
// change does not cost a full rebuild. Without a base, all nodes count as new.
void index_nodes(FileSystem& fs, const FileSystem* base) {
    static const Nodes no_nodes;
    fs.inodes = base ? base->inodes : PersistentMap<std::uint64_t, std::string>();
    fs.held = base ? base->held : 0;
    Nodes::diff(base ? base->nodes : no_nodes, fs.nodes,
                [&](const std::string& path, const NodePtr* before, const NodePtr* after) {
                    index_node(fs, path, before ? before->get() : nullptr,
                               after ? after->get() : nullptr);
                });
}

// Compares the fields beside the nodes; nodes, inodes and held are left out.
bool FileSystem::same_header(const FileSystem& other) const {
    return description == other.description && region == other.region && bucket == other.bucket &&
           prefix == other.prefix && policy == other.policy &&
           synchronization == other.synchronization && error == other.error &&
           generation == other.generation && owner == other.owner;
}

std::string key_text(const std::string& key) { return json(key).dump(); }

// Gives an empty text when the record is not an object or its creator is missing or not a text, so
// a caller cannot tell these cases apart.
std::string creator_of(const json& record) {
    if (!record.is_object()) return {};
    const auto found = record.find(creator_member);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

json shown_record(const json& record) {
    if (!record.is_object() || !record.contains(creator_member)) return record;
    // The member is erased from a copy, so the record passed in keeps its creator.
    json shown = record;
    shown.erase(creator_member);
    return shown;
}

namespace {

// The node's text with `bytes` as the text of its content.
std::string node_text_with(const Node& node, std::string_view bytes) {
    std::string out;
    out.reserve(180 + bytes.size());
    out += "{\"inode\":" + std::to_string(node.inode);
    out +=
        node.directory ? ",\"directory\":true,\"bytes\":\"" : ",\"directory\":false,\"bytes\":\"";
    // Goes in without escaping, so bytes has to be text that needs none, such as Base64.
    out += bytes;
    out += "\",\"size\":" + std::to_string(node.size);
    out += node.cached ? ",\"cached\":true" : ",\"cached\":false";
    out += ",\"mode\":" + std::to_string(node.mode);
    out += ",\"uid\":" + std::to_string(node.uid);
    out += ",\"gid\":" + std::to_string(node.gid);
    out += ",\"modified\":" + std::to_string(node.modified);
    out += ",\"accessed\":" + std::to_string(node.accessed);
    out += ",\"base\":";
    append_optional(out, node.base);
    out += node.dirty ? ",\"dirty\":true" : ",\"dirty\":false";
    out += node.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    out += ",\"changed\":" + std::to_string(node.changed) + "}";
    return out;
}

// Each group of 3 bytes, full or not, takes 4 characters with padding: 4 bytes give (4 + 2) / 3 *
// 4 = 8. The division must come before the multiplication, as it does the rounding.
std::size_t base64_length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace

std::string node_text(const Node& node) {
    // Base64 needs no escaping.
    return node_text_with(node, node.bytes ? base64::encode(node.bytes->whole()) : std::string());
}

// Works out the length of node_text without encoding the content: the text with empty content plus
// the Base64 length of the held bytes. Both functions use node_text_with, so a new member counts
// in both.
std::size_t node_text_length(const Node& node) {
    return node_text_with(node, {}).size() + base64_length(node.held());
}

namespace {

// The file system's text with `nodes_body` between the braces of "nodes".
std::string file_system_text(const FileSystem& fs, const std::string& nodes_body) {
    std::string out = "{\"description\":" + fs.description.dump();
    out += ",\"region\":";
    append_text(out, fs.region);
    out += ",\"bucket\":";
    append_text(out, fs.bucket);
    out += ",\"prefix\":";
    append_text(out, fs.prefix);
    out += ",\"policy\":";
    append_optional(out, fs.policy);
    out += ",\"synchronization\":" + fs.synchronization.dump();
    // The braces are added here, so nodes_body must come without its own.
    out += ",\"nodes\":{" + nodes_body + "}";
    out += ",\"error\":";
    append_optional(out, fs.error);
    out += ",\"generation\":" + std::to_string(fs.generation);
    // An empty owner is left out, and read_file_system reads the missing member as empty again.
    if (!fs.owner.empty()) {
        out += ",\"owner\":";
        append_text(out, fs.owner);
    }
    out += "}";
    return out;
}

// Writes the map as a JSON object in the map's own order. text has to return finished JSON for a
// value, since only the key is quoted and escaped here.
template <class Value, class Text>
void append_map(std::string& out, const PersistentMap<std::string, Value>& map, Text&& text) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ',';
        first = false;
        out += key_text(key) + ':' + text(value);
    }
    out += '}';
}

}  // namespace

// Keeps "nodes" as an empty object, so read_file_system accepts this text whether or not it is
// asked for nodes.
std::string file_system_frame_text(const FileSystem& fs) { return file_system_text(fs, ""); }

std::string token_text(const Token& token) {
    // read_token tells the two texts apart by position, so the fingerprint has to stay first.
    return json::array({token.fingerprint, token.result}).dump();
}

std::string state_text(const FilesState& state) {
    std::string out = "{\"files\":";
    append_map(out, state.files, [](const FileSystemPtr& fs) {
        std::string body;
        append_map(body, fs->nodes, [](const NodePtr& node) { return node_text(*node); });
        // append_map has put braces around the nodes and file_system_text adds its own, so the
        // outer pair is cut off. An empty map gives "{}" and leaves an empty body.
        return file_system_text(*fs, body.substr(1, body.size() - 2));
    });
    out += ",\"points\":";
    append_map(out, state.points, [](const JsonPtr& value) { return value->dump(); });
    out += ",\"targets\":";
    append_map(out, state.targets, [](const JsonPtr& value) { return value->dump(); });
    out += ",\"tokens\":";
    append_map(out, state.tokens, [](const Token& token) { return token_text(token); });
    out += ",\"next_inode\":" + std::to_string(state.next_inode) + "}";
    return out;
}

// Has to keep the same members as node_text_with. Their order may differ, as read_node looks them
// up by name.
json node_json(const Node& node) {
    return json{{"inode", node.inode},
                {"directory", node.directory},
                {"bytes", node.bytes ? base64::encode(node.bytes->whole()) : std::string()},
                {"size", node.size},
                {"cached", node.cached},
                {"mode", node.mode},
                {"uid", node.uid},
                {"gid", node.gid},
                {"modified", node.modified},
                {"accessed", node.accessed},
                {"base", optional_json(node.base)},
                {"dirty", node.dirty},
                {"deleted", node.deleted},
                {"changed", node.changed}};
}

json file_system_json(const FileSystem& fs, bool with_nodes) {
    json out{{"description", fs.description},
             {"region", fs.region},
             {"bucket", fs.bucket},
             {"prefix", fs.prefix},
             {"policy", optional_json(fs.policy)},
             {"synchronization", fs.synchronization},
             {"error", optional_json(fs.error)},
             {"generation", fs.generation}};
    if (!fs.owner.empty()) out["owner"] = fs.owner;
    // Without nodes the member is missing altogether, not empty, so such a value can be read back
    // only with with_nodes false.
    if (with_nodes) {
        out["nodes"] = object_of(fs.nodes, [](const auto& node) { return node_json(*node); });
    }
    return out;
}

json state_json(const FilesState& state) {
    const auto pointee = [](const auto& value) { return *value; };
    return json{
        {"files", object_of(state.files, [](const auto& fs) { return file_system_json(*fs); })},
        {"points", object_of(state.points, pointee)},
        {"targets", object_of(state.targets, pointee)},
        {"tokens", object_of(state.tokens,
                             [](const auto& token) {
                                 return json::array({token.fingerprint, token.result});
                             })},
        {"next_inode", state.next_inode}};
}

// Reads what node_text and node_json write. A missing or malformed member throws, except that
// size, cached, base and changed may be missing.
Node read_node(const json& value) {
    read_object(value, "node");
    Node node;
    node.inode = read_u64(required(value, "inode"), "inode");
    node.directory = read_bool(required(value, "directory"), "directory");
    const auto& bytes = required(value, "bytes");
    if (!bytes.is_string()) fail("bytes is not a string");
    // An empty text leaves node.bytes null, which the writers turn into an empty text again.
    if (const auto& text = bytes.get_ref<const std::string&>(); !text.empty()) {
        auto decoded = base64::decode(text);
        // Content that does not decode has an exception type of its own, while the other errors
        // here go through fail.
        if (!decoded) throw CorruptBytes();
        node.bytes = std::make_shared<const Blocks>(*decoded);
    }
    const auto size = value.find("size");
    // A node without these two members is still accepted, with a size of 0 and cached as true.
    node.size = size == value.end() ? 0 : read_u64(*size, "size");
    const auto cached = value.find("cached");
    node.cached = cached == value.end() ? true : read_bool(*cached, "cached");
    node.mode = read_u32(required(value, "mode"), "mode");
    node.uid = read_u32(required(value, "uid"), "uid");
    node.gid = read_u32(required(value, "gid"), "gid");
    node.modified = read_i64(required(value, "modified"), "modified");
    node.accessed = read_i64(required(value, "accessed"), "accessed");
    node.base = read_optional(value, "base");
    node.dirty = read_bool(required(value, "dirty"), "dirty");
    node.deleted = read_bool(required(value, "deleted"), "deleted");
    // Written since the settle rule; none before it.
    const auto changed = value.find("changed");
    node.changed = changed == value.end() ? 0 : read_i64(*changed, "changed");
    return node;
}

FileSystem read_file_system(const json& value, bool with_nodes) {
    read_object(value, "file system");
    FileSystem fs;
    fs.description = required(value, "description");
    fs.region = read_text(required(value, "region"), "region");
    fs.bucket = read_text(required(value, "bucket"), "bucket");
    fs.prefix = read_text(required(value, "prefix"), "prefix");
    fs.policy = read_optional(value, "policy");
    fs.synchronization = required(value, "synchronization");
    if (with_nodes) {
        fs.nodes = read_map<NodePtr>(required(value, "nodes"), "nodes", [](const json& item) {
            return std::make_shared<const Node>(read_node(item));
        });
        // The inode index and held are not in the JSON. They are built here, after nodes is
        // complete, because index_node looks up other paths in it.
        index_nodes(fs);
    }
    fs.error = read_optional(value, "error");
    fs.generation = read_u64(required(value, "generation"), "generation");
    fs.owner = read_optional(value, "owner").value_or("");
    return fs;
}

Token read_token(const json& value) {
    // The array test and the size test come first, so the two elements are looked at only when
    // they exist.
    if (!value.is_array() || value.size() != 2 || !value[0].is_string() || !value[1].is_string()) {
        fail("a token is not two strings");
    }
    return {.fingerprint = value[0].get<std::string>(), .result = value[1].get<std::string>()};
}

// An exception from any reader leaves this function, so the caller gets a complete state or none.
// The file systems are read with their nodes, and so get their indexes on the way.
FilesState read_state(const json& value) {
    read_object(value, "state");
    FilesState state;
    state.files = read_map<FileSystemPtr>(required(value, "files"), "files", [](const json& item) {
        return std::make_shared<const FileSystem>(read_file_system(item));
    });
    // Copies the item, so the state does not depend on value afterwards. The content of points and
    // targets is taken as it is, without a test of its form.
    const auto record = [](const json& item) { return std::make_shared<const json>(item); };
    state.points = read_map<JsonPtr>(required(value, "points"), "points", record);
    state.targets = read_map<JsonPtr>(required(value, "targets"), "targets", record);
    state.tokens = read_map<Token>(required(value, "tokens"), "tokens", read_token);
    state.next_inode = read_u64(required(value, "next_inode"), "next_inode");
    return state;
}

}  // namespace quoravin::models::s3files
