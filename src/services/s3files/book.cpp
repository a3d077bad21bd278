/*
 * Applies changes to the in-memory file catalog and keeps three things in step with it: the text
 * logged for a change, the length of the whole state as compact JSON, and the bytes charged to
 * each owner. A Change edits the live state at once and remembers the first old value of each
 * entry it touches; those old values drive rollback, the log record and the measuring. Book
 * compares them with the state to test a change against the limits, and refresh then counts it in.
 * For stored data, load checks a whole document and replay applies logged records.
 */
#include "services/s3files/book.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "models/base64.hpp"
#include "models/s3files/arns.hpp"
#include "services/engine/put_or_erase.hpp"
#include "services/s3files/paths.hpp"

namespace quoravin::services::s3files {

namespace {

using models::s3files::Nodes;
using nlohmann::json;

// The compact text of the state around its entries, every map empty and `next_inode` without
// its digits.
constexpr std::string_view state_frame =
    R"({"files":{},"points":{},"targets":{},"tokens":{},"next_inode":})";

// Gives Nodes::diff an empty side when a file system is new or removed; being static, it can be
// bound by reference next to a real node map.
const Nodes& no_nodes() {
    static const Nodes empty;
    return empty;
}

// One map entry's share of the compact text: `"key":value` and the comma after it (the last
// entry of a map has none; `nonempty_maps` takes those back).
std::size_t entry_bytes(const std::string& key, std::size_t value) {
    // The key's text includes its quotes; the two ones are the colon and the comma. A plain key of
    // 4 characters with a value of 10 bytes counts 6 + 1 + 10 + 1 = 18.
    return models::s3files::key_text(key).size() + 1 + value + 1;
}

// Counts the entry without its nodes, which are counted one by one under their own ids. Each node
// brings a comma, so three nodes bring three where the text has two; the extra one is taken off
// here, and only when there are nodes, or an empty file system would come out one byte short.
std::size_t file_system_bytes(const std::string& id, const FileSystem& fs) {
    // The last node entry has no comma after it.
    return entry_bytes(id, models::s3files::file_system_frame_text(fs).size()) -
           (fs.nodes.empty() ? 0 : 1);
}

// The principal a token counts to: the owner of the file system or the creator of the access
// point it made, while that stands; none else.
std::string token_owner(const FilesState& state, const Token& token) {
    // A token stores only the id of what it made, so the owner is found by looking that id up,
    // first among the file systems and then among the access points. The answer depends on the
    // state passed in: once the resource is gone, the same token belongs to nobody.
    if (const auto* fs = state.files.find(token.result)) return (*fs)->owner;
    if (const auto* point = state.points.find(token.result))
        return models::s3files::creator_of(**point);
    return {};
}

// Takes from `owner` the tokens of `state` that made `made`, which stands no longer.
void release_tokens(const FilesState& state, engine::OwnerShares::Gains& owed,
                    const std::string& owner, const std::string& made) {
    // Records without an owner are not charged to anyone, so there is nothing to take back and the
    // walk over the tokens is spared.
    if (owner.empty()) return;
    // Tokens are keyed by client token and not by result, so finding those of one resource means
    // walking the whole map. This runs only when a file system or an access point is removed.
    for (const auto& [key, token] : state.tokens) {
        if (token.result != made) continue;
        engine::OwnerShares::owe(owed, owner,
                                 entry_bytes(key, models::s3files::token_text(token).size()), true);
    }
}

// Each map that has entries counted one comma too many, and an empty map counted none. With two
// file systems, one token and no points or targets, the answer is 2.
std::size_t nonempty_maps(const FilesState& state) {
    return !state.files.empty() + !state.points.empty() + !state.targets.empty() +
           !state.tokens.empty();
}

// The zero byte keeps the two parts apart: without it, file system "a" with path "bc" and file
// system "ab" with path "c" would share one id. The leading letter separates nodes from the other
// kinds of entry in the same size table.
std::string node_id(const std::string& fs, const std::string& path) {
    return "n" + fs + '\0' + path;
}

AwsError catalog_error(std::string message) { return AwsError::internal(std::move(message)); }

// Writes an entry and remembers what stood there. An empty Value means no entry, both for the new
// value, which then erases, and for the remembered one, which then makes a rollback erase.
template <class Map, class Value>
void put_entry(Map& map, std::map<std::string, Value>& replaced, const std::string& key,
               Value value) {
    const auto* found = map.find(key);
    Value old = found ? *found : Value{};
    // emplace leaves an existing key alone, so the value from before the whole change is kept:
    // after A is replaced by B and B by C, the map still holds A. Overwriting it would make a
    // rollback stop at B.
    replaced.emplace(key, old);
    engine::put_or_erase(map, key, std::move(value));
}

template <class Map, class Value>
void restore_entries(Map& map, const std::map<std::string, Value>& replaced) {
    for (const auto& [key, value] : replaced) engine::put_or_erase(map, key, value);
}

// An absent value becomes JSON null, which replay reads as a removal.
json record_json(const JsonPtr& value) { return value ? *value : json(nullptr); }

// Accepts only numbers held as unsigned, which is how the JSON parser stores integers without a
// sign; a negative number or a fraction is refused.
std::uint64_t range_number(const json& range, const char* name) {
    const auto found = range.find(name);
    if (found == range.end() || !found->is_number_unsigned()) {
        throw std::invalid_argument(std::string("range without ") + name);
    }
    return found->get<std::uint64_t>();
}

const std::string& range_string(const json& range, const char* name) {
    const auto found = range.find(name);
    if (found == range.end() || !found->is_string()) {
        throw std::invalid_argument(std::string("range without ") + name);
    }
    return found->get_ref<const std::string&>();
}

// Unlike range_number this takes signed integers too, so a time below zero can be replayed.
std::int64_t range_time(const json& range, const char* name) {
    const auto found = range.find(name);
    if (found == range.end() || !found->is_number_integer()) {
        throw std::invalid_argument(std::string("range without ") + name);
    }
    return found->get<std::int64_t>();
}

// Assigns one WRITE's record (Change::range_text) to the node it names: the bytes at the
// offset of its content, zero-extended to the size, and the times.
void replay_range(FilesState& state, const json& range) {
    if (!range.is_object()) throw std::invalid_argument("a range is not an object");
    const auto& fs_id = range_string(range, "fileSystem");
    const auto& path = range_string(range, "path");
    const auto inode = range_number(range, "inode");
    const auto offset = range_number(range, "offset");
    const auto size = range_number(range, "size");
    auto bytes = models::base64::decode(range_string(range, "bytes"));
    if (!bytes) throw std::invalid_argument("range bytes are not base64");
    const auto* old = state.files.find(fs_id);
    if (old == nullptr) throw std::invalid_argument("a range of no file system");
    const auto* there = (*old)->nodes.find(path);
    // The record must fit the node it was written for: same path, same inode and not a directory.
    // offset > size is tested first so that size - offset cannot wrap; with size 10 and offset 4,
    // up to 6 bytes are accepted.
    if (there == nullptr || (*there)->inode != inode || (*there)->directory || offset > size ||
        bytes->size() > size - offset) {
        throw std::invalid_argument("a range of no such file");
    }
    const NodePtr before = *there;
    Node node = *before;
    const models::s3files::Blocks none;
    // Content that is not held counts as empty, so the write is then laid over zeros.
    const auto& held = before->cached && before->bytes ? *before->bytes : none;
    node.bytes =
        std::make_shared<const models::s3files::Blocks>(held.resized(size).written(offset, *bytes));
    // The record carries the size and the times but neither flag, so cached and dirty are set here
    // as they stand after a write.
    node.size = size;
    node.cached = true;
    node.dirty = true;
    node.modified = range_time(range, "modified");
    node.changed = range_time(range, "changed");
    auto fs = std::make_shared<FileSystem>(**old);
    auto after = std::make_shared<const Node>(std::move(node));
    // Runs while both the old and the new node are at hand, because the inode index and the held
    // byte count are moved by their difference. The node is moved into the map on the next line.
    models::s3files::index_node(*fs, path, before.get(), after.get());
    fs->nodes.insert_or_assign(path, std::move(after));
    state.files.insert_or_assign(fs_id, std::move(fs));
}

}  // namespace

namespace {

// `fs` with the inode index and held bytes of its nodes, brought from `base`'s by the nodes
// that differ (a copy only when they were not already right).
FileSystemPtr indexed(FileSystemPtr fs, const FileSystem* base) {
    // With the same nodes the index has to be the base's, whatever the caller's copy says, so it
    // is taken over without visiting a node.
    if (base != nullptr && fs->nodes == base->nodes) {
        if (fs->held == base->held && fs->inodes == base->inodes) return fs;
        auto copy = std::make_shared<FileSystem>(*fs);
        copy->inodes = base->inodes;
        copy->held = base->held;
        return copy;
    }
    // The nodes differ or there is no base. The object passed in is shared and stays as it is; the
    // copy gets its index from index_nodes.
    auto copy = std::make_shared<FileSystem>(*fs);
    models::s3files::index_nodes(*copy, base);
    return copy;
}

}  // namespace

// Stores a file system, or removes it when fs is null. Callers may edit the nodes of their copy
// freely, as create_access_point does, because the index is put right here.
void Change::put_file_system(const std::string& id, FileSystemPtr fs) {
    const auto* found = state_.files.find(id);
    // Leaves early when nothing would change: the same object, an equal header with equal nodes,
    // or the removal of something that is not there. Such a call leaves no old value behind and so
    // adds nothing to the log record.
    if (found ? (*found == fs || (fs && (*found)->same_header(*fs) && (*found)->nodes == fs->nodes))
              : !fs) {
        return;
    }
    if (fs) fs = indexed(std::move(fs), found ? found->get() : nullptr);
    put_entry(state_.files, replaced_.files, id, std::move(fs));
}

// Replaces, adds or (with a null node) removes one node. The file system is copied and swapped as
// a whole, so the old object, which replaced_ may hold for a rollback, is not touched.
void Change::put_node(const std::string& fs_id, const std::string& path, NodePtr node) {
    const auto* found = state_.files.find(fs_id);
    if (found == nullptr) throw AwsError::internal("No file system " + fs_id + " for a node");
    const auto* there = (*found)->nodes.find(path);
    const NodePtr before = there ? *there : nullptr;
    // Compares pointers and not contents: a new node equal to the old one still counts as a
    // change.
    if (before == node) return;
    auto fs = std::make_shared<FileSystem>(**found);
    // Has to come before the next line, which moves the node away.
    models::s3files::index_node(*fs, path, before.get(), node.get());
    engine::put_or_erase(fs->nodes, path, std::move(node));
    put_entry(state_.files, replaced_.files, fs_id, FileSystemPtr(std::move(fs)));
}

// Stores a written node and notes which bytes were written, so that the log can carry those bytes
// instead of the whole content. The note is only a hint: record_text uses it when before and after
// are the very nodes it finds in the diff. After two writes to one node in one change, the noted
// before is the middle node, the diff's is the first one, and the full node is logged.
void Change::put_range(const std::string& fs_id, const std::string& path, const NodePtr& before,
                       NodePtr after, std::uint64_t offset, std::uint64_t length) {
    // Must precede put_node, which takes the node over.
    ranges_[{fs_id, path}] = Range{before, after, offset, length};
    put_node(fs_id, path, std::move(after));
}

// Records are compared by content here, so writing an equal point again is no change. A null point
// removes the entry.
void Change::put_point(const std::string& id, JsonPtr point) {
    const auto* found = state_.points.find(id);
    if (found ? (point && **found == *point) : !point) return;
    put_entry(state_.points, replaced_.points, id, std::move(point));
}

void Change::put_target(const std::string& id, JsonPtr target) {
    const auto* found = state_.targets.find(id);
    if (found ? (target && **found == *target) : !target) return;
    put_entry(state_.targets, replaced_.targets, id, std::move(target));
}

void Change::put_token(const std::string& key, std::optional<Token> token) {
    const auto* found = state_.tokens.find(key);
    if (found ? token == *found : !token) return;
    // Keeps the first old token only; an empty optional says that there was none.
    replaced_.tokens.emplace(key, found ? std::optional(*found) : std::nullopt);
    engine::put_or_erase(state_.tokens, key, std::move(token));
}

void Change::set_next_inode(std::uint64_t next) {
    if (next == state_.next_inode) return;
    // Set once, with the value from before the change. That it is set also tells record_text and
    // measure that the counter was touched.
    if (!replaced_.next_inode) replaced_.next_inode = state_.next_inode;
    state_.next_inode = next;
}

// Takes the change back in memory: the noted ranges are dropped and undo puts the replaced values
// back.
void Change::rollback() {
    ranges_.clear();
    Book::undo(state_, take());
}

// Builds the JSON record that replay applies. The replaced entries say which keys were touched,
// and their values are read from the state as it is now, so several writes to one key are logged
// once with the last value. A changed node goes into one of three groups: ranges (the written
// bytes), kept (attributes without content) or nodes (in full, or null for a removed one).
std::string Change::record_text() const {
    json record = json::object();
    std::string nodes;
    std::string kept;
    std::string ranges;
    for (const auto& [id, old] : replaced_.files) {
        const auto* now = state_.files.find(id);
        const FileSystemPtr current = now ? *now : nullptr;
        if (!current) {
            record["files"][id] = nullptr;
            // The null removes the file system with all its nodes, so the nodes need no entries of
            // their own.
            continue;
        }
        // The header is logged only when it is new or changed; false leaves the nodes out, as they
        // are logged apart. A plain write to a file thus repeats no header.
        if (!old || !old->same_header(*current)) {
            record["files"][id] = models::s3files::file_system_json(*current, false);
        }
        // The nodes' texts are written straight (their content is long and needs no escaping).
        std::string entries;
        std::string kept_entries;
        const std::string& file_id = id;  // a lambda may not name a structured binding (clang 14)
        Nodes::diff(old ? old->nodes : no_nodes(), current->nodes,
                    [&](const std::string& path, const NodePtr* before, const NodePtr* after) {
                        const auto range = ranges_.find({file_id, path});
                        // Both pointers must match, otherwise the noted range does not describe
                        // the whole step from the old node to the new one.
                        if (before && after && range != ranges_.end() &&
                            range->second.before == *before && range->second.after == *after) {
                            ranges += ranges.empty() ? "" : ",";
                            ranges += range_text(file_id, path, range->second);
                            return;
                        }
                        // Applies when the two nodes share one content object that is not empty. A
                        // change of mode on a file of a million bytes is then logged in a few
                        // attributes. The inode must match too, since replay takes the content
                        // from the node at that path and checks its inode.
                        if (before && after && (*before)->held() > 0 &&
                            (*before)->bytes == (*after)->bytes &&
                            (*before)->inode == (*after)->inode) {
                            // The same content: the record leaves it out and replay keeps it.
                            Node bare = **after;
                            bare.bytes.reset();
                            kept_entries += kept_entries.empty() ? "" : ",";
                            kept_entries += models::s3files::key_text(path) + ":" +
                                            models::s3files::node_text(bare);
                            return;
                        }
                        entries += entries.empty() ? "" : ",";
                        entries += models::s3files::key_text(path) + ":" +
                                   (after ? models::s3files::node_text(**after) : "null");
                    });
        if (!entries.empty()) {
            nodes += nodes.empty() ? "" : ",";
            nodes += models::s3files::key_text(id) + ":{" + entries + "}";
        }
        if (!kept_entries.empty()) {
            kept += kept.empty() ? "" : ",";
            kept += models::s3files::key_text(id) + ":{" + kept_entries + "}";
        }
    }
    for (const auto& [id, old] : replaced_.points) {
        const auto* now = state_.points.find(id);
        record["points"][id] = record_json(now ? *now : nullptr);
    }
    for (const auto& [id, old] : replaced_.targets) {
        const auto* now = state_.targets.find(id);
        record["targets"][id] = record_json(now ? *now : nullptr);
    }
    for (const auto& [key, old] : replaced_.tokens) {
        const auto* now = state_.tokens.find(key);
        // A token is logged as a pair, fingerprint first and result second.
        record["tokens"][key] = now ? json::array({now->fingerprint, now->result}) : json(nullptr);
    }
    if (replaced_.next_inode) record["next_inode"] = state_.next_inode;
    auto rest = record.dump();
    if (!ranges.empty()) {
        // Joins two objects as text: the opening brace of rest is cut off and replaced by a comma.
        // With rest {"next_inode":7} the outcome is {"ranges":[...],"next_inode":7}; an empty rest
        // gives just the closing brace, since a comma there would not parse.
        rest = "{\"ranges\":[" + ranges + "]" + (rest == "{}" ? "}" : "," + rest.substr(1));
    }
    if (!kept.empty()) {
        rest = "{\"kept\":{" + kept + "}" + (rest == "{}" ? "}" : "," + rest.substr(1));
    }
    // A record without node entries is complete as it stands. The order of the members in the text
    // does not matter, as replay looks each one up by name.
    if (nodes.empty()) return rest;
    return "{\"nodes\":{" + nodes + "}" + (rest == "{}" ? "}" : "," + rest.substr(1));
}

// Writes what replay_range needs to repeat one write: where it went, the bytes, and the size and
// times the node has afterwards. Five bytes written into a large file cost 8 base64 characters,
// however long the file is. Only the two keys need escaping; base64 and digits do not.
std::string Change::range_text(const std::string& fs_id, const std::string& path,
                               const Range& range) {
    const auto& node = *range.after;
    const auto written = node.bytes ? node.bytes->slice(range.offset, range.length) : std::string();
    return "{\"fileSystem\":" + models::s3files::key_text(fs_id) +
           ",\"path\":" + models::s3files::key_text(path) +
           ",\"inode\":" + std::to_string(node.inode) +
           ",\"offset\":" + std::to_string(range.offset) + ",\"bytes\":\"" +
           models::base64::encode(written) + "\",\"size\":" + std::to_string(node.size) +
           ",\"modified\":" + std::to_string(node.modified) +
           ",\"changed\":" + std::to_string(node.changed) + "}";
}

// Starts from the length of the empty state: the frame, plus the digits of the first inode
// counter, which the frame leaves out.
Book::Book(std::string account) : account_(std::move(account)), sizes_(state_frame.size()) {
    sizes_.set("i", std::to_string(FilesState{}.next_inode).size());
    length_ = sizes_.total();
}

// Puts the replaced values back, erasing the entries that did not exist before. Used both by a
// rollback and by restore.
void Book::undo(State& state, const Replaced& replaced) {
    restore_entries(state.files, replaced.files);
    restore_entries(state.points, replaced.points);
    restore_entries(state.targets, replaced.targets);
    for (const auto& [key, token] : replaced.tokens) engine::put_or_erase(state.tokens, key, token);
    if (replaced.next_inode) state.next_inode = *replaced.next_inode;
}

// Compares each replaced entry with the state, which must already hold the change, and reports its
// bytes before and after through set. With owed it also tallies what each owner gains or loses.
// refresh, past_share and length_with all rest on it, so a trial and the final count use the same
// numbers.
void Book::measure(const State& state, const Replaced& replaced,
                   const std::function<void(const std::string&, std::size_t, std::size_t)>& set,
                   engine::OwnerShares::Gains* owed) const {
    for (const auto& entry : replaced.files) {
        // (Named apart: the lambda below captures it, which a structured binding cannot be.)
        const auto& id = entry.first;
        const auto& old = entry.second;
        const auto* now = state.files.find(id);
        const FileSystemPtr current = now ? *now : nullptr;
        // A file system's header and nodes are its owner's.
        const auto owe = [&](std::size_t before, std::size_t after) {
            // No tally is wanted when only the length is asked for, as in length_with.
            if (owed == nullptr) return;
            // The old bytes go off the old owner and the new bytes onto the current one; an empty
            // owner is not charged. The amounts are signed, since a change may shrink what an
            // owner holds.
            if (old && !old->owner.empty())
                (*owed)[old->owner] -= static_cast<std::int64_t>(before);
            if (current && !current->owner.empty()) {
                (*owed)[current->owner] += static_cast<std::int64_t>(after);
            }
        };
        // The tokens that made a removed file system are its owner's no longer.
        if (owed != nullptr && old && !current) release_tokens(state, *owed, old->owner, id);
        // Zero stands for an entry that does not exist, so adding and removing need no case of
        // their own.
        const auto header_before = old ? file_system_bytes(id, *old) : 0;
        const auto header_after = current ? file_system_bytes(id, *current) : 0;
        set("f" + id, header_before, header_after);
        owe(header_before, header_after);
        const std::string& file_id = id;  // a lambda may not name a structured binding (clang 14)
        // An absent version counts as an empty map. A removed file system therefore reports its
        // nodes one by one with nothing after, and their bytes leave the length and the owner's
        // share.
        Nodes::diff(
            old ? old->nodes : no_nodes(), current ? current->nodes : no_nodes(),
            [&](const std::string& path, const NodePtr* before, const NodePtr* after) {
                const auto node_before =
                    before ? entry_bytes(path, models::s3files::node_text_length(**before)) : 0;
                const auto node_after =
                    after ? entry_bytes(path, models::s3files::node_text_length(**after)) : 0;
                set(node_id(file_id, path), node_before, node_after);
                owe(node_before, node_after);
            });
    }
    // An access point or a mount target is its creator's.
    const auto records = [&](char kind, const auto& map,
                             const std::map<std::string, JsonPtr>& olds) {
        for (const auto& [id, old] : olds) {
            const auto* now = map.find(id);
            const auto before = old ? entry_bytes(id, old->dump().size()) : 0;
            const auto after = now ? entry_bytes(id, (*now)->dump().size()) : 0;
            set(kind + id, before, after);
            if (owed == nullptr) continue;
            if (old) {
                const auto creator = models::s3files::creator_of(*old);
                // A replaced record gives back its old bytes here and is charged anew below: a
                // point going from 200 to 230 bytes leaves its creator 30 bytes up.
                engine::OwnerShares::owe(*owed, creator, before, true);
                // The tokens that made a removed access point are its creator's no longer.
                if (!now) release_tokens(state, *owed, creator, id);
            }
            if (now) engine::OwnerShares::owe(*owed, models::s3files::creator_of(**now), after);
        }
    };
    records('p', state.points, replaced.points);
    records('t', state.targets, replaced.targets);
    for (const auto& [key, old] : replaced.tokens) {
        const auto* now = state.tokens.find(key);
        const auto before = old ? entry_bytes(key, models::s3files::token_text(*old).size()) : 0;
        const auto after = now ? entry_bytes(key, models::s3files::token_text(*now).size()) : 0;
        set("k" + key, before, after);
        if (owed == nullptr) continue;
        // The owner is looked up in the state after the change. A token put together with the
        // access point it made is therefore charged to that point's creator at once.
        if (old) engine::OwnerShares::owe(*owed, token_owner(state, *old), before, true);
        if (now) engine::OwnerShares::owe(*owed, token_owner(state, *now), after);
    }
    if (replaced.next_inode) {
        set("i", std::to_string(*replaced.next_inode).size(),
            std::to_string(state.next_inode).size());
    }
}

// Counts a change into the sizes, the length and the owners' shares. It has to run once for a
// change, while replaced still holds the old values: the sizes are set to absolute values, but the
// shares are moved by differences and would be counted twice.
void Book::refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    engine::OwnerShares::Gains owed;
    measure(
        state, replaced,
        [&](const std::string& id, std::size_t, std::size_t bytes) {
            sizes_.set(id, bytes);
            if (sizes != nullptr) sizes->set(id, bytes);
        },
        &owed);
    // The sizes count a comma for each entry, so one is taken back for each map that has any.
    length_ = sizes_.total() - nonempty_maps(state);
    owners_.apply(owed);
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) {
    // What refresh counted for the owners was the change being taken back: count again.
    undo(state, replaced);
    // Walks the whole state, unlike refresh, whose cost follows the size of the change.
    reset(state, sizes);
}

// Tallies the change without booking it and asks whether an owner would pass the share. The sizes
// are of no interest here, so the callback does nothing.
bool Book::past_share(const State& state, const Change& change) const {
    engine::OwnerShares::Gains owed;
    measure(
        state, change.replaced(), [](const std::string&, std::size_t, std::size_t) {}, &owed);
    return owners_.past(owed, owner_share);
}

AwsError Book::over_share(const Change& change) const {
    // Named after what the refused call wrote: its access point, its mount target, else a file
    // system (its header, nodes or policy).
    const auto& replaced = change.replaced();
    // The order decides the name: creating an access point may also make directories and so
    // replace a file system, but the refusal should speak of access points.
    const char* kind = !replaced.points.empty()    ? "access points"
                       : !replaced.targets.empty() ? "mount targets"
                                                   : "file systems";
    return AwsError(
        "ServiceQuotaExceededException",
        std::string("The ") + kind + " of this principal hold their share of the file catalog",
        507);
}

// Counts everything anew from the state. The result must agree with what refresh builds up step by
// step, so a change to how an entry is measured has to be made both here and in measure.
void Book::reset(const State& state, engine::DocumentSizes* sizes) {
    sizes_ = engine::DocumentSizes(state_frame.size());
    // Without this the additions below would come on top of the old shares.
    owners_.clear();
    const auto set = [&](const std::string& id, std::size_t bytes) {
        sizes_.set(id, bytes);
        if (sizes != nullptr) sizes->set(id, bytes);
    };
    for (const auto& [id, fs] : state.files) {
        // Gathers the header and the nodes, so that the owner is charged once for the whole file
        // system.
        std::size_t held = file_system_bytes(id, *fs);
        set("f" + id, held);
        for (const auto& [path, node] : fs->nodes) {
            const auto bytes = entry_bytes(path, models::s3files::node_text_length(*node));
            set(node_id(id, path), bytes);
            held += bytes;
        }
        owners_.add(fs->owner, held);
    }
    const auto records = [&](char kind, const auto& map) {
        for (const auto& [id, value] : map) {
            const auto bytes = entry_bytes(id, value->dump().size());
            set(kind + id, bytes);
            owners_.add(models::s3files::creator_of(*value), bytes);
        }
    };
    records('p', state.points);
    records('t', state.targets);
    for (const auto& [key, token] : state.tokens) {
        const auto bytes = entry_bytes(key, models::s3files::token_text(token).size());
        set("k" + key, bytes);
        // Needs the file systems and the points of the same state, because the token itself names
        // no owner.
        owners_.add(token_owner(state, token), bytes);
    }
    set("i", std::to_string(state.next_inode).size());
    length_ = sizes_.total() - nonempty_maps(state);
}

AwsError Book::over_limit() const {
    return AwsError("ServiceQuotaExceededException", "File catalog quota exceeded", 507);
}

std::size_t Book::length_with(const State& state, const Change& change) const {
    // Starts from the raw total and not from length_, which has already lost its commas; they are
    // taken off once, for the changed state, at the end.
    std::size_t total = sizes_.total();
    measure(state, change.replaced(),
            [&](const std::string&, std::size_t before, std::size_t after) {
                // The old bytes are part of the total, so taking them off first cannot go below
                // zero. A total of 1000 with an entry growing from 40 to 55 becomes 1015.
                total = total - before + after;
            });
    return total - nonempty_maps(state);
}

// The account and the schema number are what load checks before it reads the state, so the two
// methods have to change together.
json Book::document(const State& state) const {
    return json{
        {"account", account_}, {"schema", 1}, {"state", models::s3files::state_json(state)}};
}

// The reason passed in is not used: each such failure answers with the same message.
AwsError Book::invalid(const std::string&) { return catalog_error("Corrupt S3 Files catalog"); }

// Reads a whole document in a fixed order: the identity, the state's structure, the rules of
// validate_state, then the inode counter.
FilesState Book::load(const json& document) const {
    const auto identity = [&] {
        if (!document.is_object()) return false;
        const auto schema = document.find("schema");
        const auto account = document.find("account");
        if (schema == document.end() || account == document.end()) return false;
        if (!schema->is_number_integer()) return false;
        // The same 1 may be held signed or unsigned, depending on whether the document was built
        // in memory or parsed, so each kind is compared in its own type. A fraction such as 1.0
        // was refused above.
        if (schema->is_number_unsigned() ? schema->get<std::uint64_t>() != 1
                                         : schema->get<std::int64_t>() != 1) {
            return false;
        }
        return account->is_string() && account->get_ref<const std::string&>() == account_;
    };
    // Checked before the state is read, so that a catalog of another account is reported as such
    // and not as a corrupt one.
    if (!identity()) throw catalog_error("S3 Files catalog identity mismatch");
    const auto member = document.find("state");
    if (member == document.end()) throw invalid("no state");
    FilesState state;
    try {
        state = models::s3files::read_state(*member);
    } catch (const models::s3files::CorruptBytes&) {
        throw catalog_error("Corrupt filesystem bytes");
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
    // Stands outside the try block, so the more exact messages of validate_state are not turned
    // into the general one.
    validate_state(state, account_);
    // A stored counter at or below an inode in use would hand that number out again.
    std::uint64_t largest = 0;
    for (const auto& [id, fs] : state.files) {
        for (const auto& [path, node] : fs->nodes) largest = std::max(largest, node->inode);
    }
    // With a largest inode of 9, a stored 5 becomes 10 and a stored 12 stays.
    if (state.next_inode <= largest) state.next_inode = largest + 1;
    return state;
}

// Applies one record of Change::record_text. The file systems come first because the later
// sections look them up, and the nodes, the kept nodes and the ranges follow. Members that are
// missing mean no change of that kind.
void Book::replay(State& state, const json& record) const {
    try {
        if (!record.is_object()) throw std::invalid_argument("a record is not an object");
        if (const auto files = record.find("files"); files != record.end()) {
            for (const auto& [id, value] : files->items()) {
                if (value.is_null()) {
                    state.files.erase(id);
                    continue;
                }
                auto fs =
                    std::make_shared<FileSystem>(models::s3files::read_file_system(value, false));
                // The logged header has no nodes, so those of the existing file system are carried
                // over together with the index that belongs to them. A new file system stays empty
                // until the nodes section fills it.
                if (const auto* old = state.files.find(id)) {
                    fs->nodes = (*old)->nodes;
                    fs->inodes = (*old)->inodes;
                    fs->held = (*old)->held;
                }
                state.files.insert_or_assign(id, std::move(fs));
            }
        }
        if (const auto nodes = record.find("nodes"); nodes != record.end()) {
            for (const auto& [id, changed] : nodes->items()) {
                const auto* old = state.files.find(id);
                if (old == nullptr) throw std::invalid_argument("nodes of no file system");
                // One copy serves all the changed nodes of this file system and is stored after
                // the last of them.
                auto fs = std::make_shared<FileSystem>(**old);
                for (const auto& [path, value] : changed.items()) {
                    const auto* there = fs->nodes.find(path);
                    const NodePtr before = there ? *there : nullptr;
                    NodePtr after =
                        value.is_null()
                            ? nullptr
                            : std::make_shared<const Node>(models::s3files::read_node(value));
                    // Goes before the map is changed, since the next line moves the new node away.
                    models::s3files::index_node(*fs, path, before.get(), after.get());
                    engine::put_or_erase(fs->nodes, path, std::move(after));
                }
                state.files.insert_or_assign(id, std::move(fs));
            }
        }
        // Nodes whose content stayed: each takes the content of the node it replaces.
        if (const auto kept = record.find("kept"); kept != record.end()) {
            for (const auto& [id, changed] : kept->items()) {
                const auto* old = state.files.find(id);
                if (old == nullptr) throw std::invalid_argument("nodes of no file system");
                auto fs = std::make_shared<FileSystem>(**old);
                for (const auto& [path, value] : changed.items()) {
                    const auto* there = fs->nodes.find(path);
                    Node node = models::s3files::read_node(value);
                    // Content may only be taken from the same file. A path that now holds another
                    // inode means that the record does not follow on this state.
                    if (there == nullptr || (*there)->inode != node.inode) {
                        throw std::invalid_argument("kept content of no such node");
                    }
                    const NodePtr before = *there;
                    // Set before index_node runs, so that the held byte count sees the content the
                    // node really has.
                    node.bytes = before->bytes;
                    auto after = std::make_shared<const Node>(std::move(node));
                    models::s3files::index_node(*fs, path, before.get(), after.get());
                    fs->nodes.insert_or_assign(path, std::move(after));
                }
                state.files.insert_or_assign(id, std::move(fs));
            }
        }
        if (const auto ranges = record.find("ranges"); ranges != record.end()) {
            if (!ranges->is_array()) throw std::invalid_argument("ranges is not an array");
            // The ranges are applied in the order of the array, each on the outcome of the one
            // before.
            for (const auto& range : *ranges) replay_range(state, range);
        }
        const auto records = [&](const char* name, auto& map) {
            const auto found = record.find(name);
            if (found == record.end()) return;
            for (const auto& [id, value] : found->items()) {
                if (value.is_null()) {
                    map.erase(id);
                } else {
                    // The record is stored as it is read, without a check of its members.
                    map.insert_or_assign(id, std::make_shared<const json>(value));
                }
            }
        };
        records("points", state.points);
        records("targets", state.targets);
        if (const auto tokens = record.find("tokens"); tokens != record.end()) {
            for (const auto& [key, value] : tokens->items()) {
                if (value.is_null()) {
                    state.tokens.erase(key);
                } else {
                    state.tokens.insert_or_assign(key, models::s3files::read_token(value));
                }
            }
        }
        if (const auto next = record.find("next_inode"); next != record.end()) {
            if (!next->is_number_unsigned()) throw std::invalid_argument("next_inode");
            state.next_inode = next->get<std::uint64_t>();
        }
    } catch (const AwsError&) {
        // Errors that already have their own code and message pass through; the handler below
        // turns the others into the catalog error.
        throw;
    } catch (const std::exception& error) {
        throw invalid(error.what());
    }
}

// Checks the links and limits that reading the JSON does not: ids, owners, ARNs, nodes, and the
// references from points and targets to file systems. It changes nothing and throws at the first
// breach. load calls it after parsing; replay does not.
void validate_state(const FilesState& state, const std::string& account) {
    for (const auto& [id, fs] : state.files) {
        const auto& description = fs->description;
        // Gives null for a missing member, for one of another type and for a description that is
        // no object, so the tests below need only one comparison.
        const auto text = [&](const char* name) -> const std::string* {
            if (!description.is_object()) return nullptr;
            const auto found = description.find(name);
            return found != description.end() && found->is_string()
                       ? &found->get_ref<const std::string&>()
                       : nullptr;
        };
        const auto* fs_id = text("fileSystemId");
        const auto* owner = text("ownerId");
        // The map key and the id inside the description must agree, because other records refer to
        // a file system by its key.
        if (fs_id == nullptr || *fs_id != id || owner == nullptr || *owner != account) {
            throw catalog_error("Invalid filesystem identity");
        }
        const auto* arn = text("fileSystemArn");
        // The ARN is built again from the region, the account and the id, so a record with a
        // foreign or stale ARN does not pass.
        if (arn == nullptr || *arn != models::s3files::file_system_arn(fs->region, account, id)) {
            throw catalog_error("Invalid filesystem catalog");
        }
        if (text("roleArn") == nullptr || fs->nodes.empty())
            throw catalog_error("Invalid filesystem catalog");
        // The root is the node with the empty path; each file system must have it, as a directory
        // with inode 1.
        const auto* root = fs->nodes.find(std::string());
        if (root == nullptr || (*root)->inode != 1 || !(*root)->directory) {
            throw catalog_error("Invalid filesystem catalog");
        }
        // Called only for its check; the result is not needed.
        safe_relative(trim_slashes(fs->prefix, false));
        // One set for each file system: inodes must differ within a file system, while the roots
        // of two file systems both have inode 1.
        std::set<std::uint64_t> inodes;
        for (const auto& [path, node] : fs->nodes) {
            safe_relative(path);
            // Also refuses content on a node not marked as cached, mode bits beyond 0777 and a
            // directory with a size. insert reports false for an inode seen before.
            if (node->inode == 0 || !inodes.insert(node->inode).second || node->mode > 0777 ||
                node->uid != models::s3files::nobody || node->gid != models::s3files::nobody ||
                (!node->cached && node->held() > 0) || (node->directory && node->size != 0)) {
                throw catalog_error("Invalid filesystem node catalog");
            }
        }
    }
    for (const auto& [id, point] : state.points) {
        const auto fs_id = point->is_object() ? point->find("fileSystemId") : point->end();
        if (!point->is_object() || fs_id == point->end() || !fs_id->is_string()) {
            throw catalog_error("Invalid access point");
        }
        // An access point must not outlive its file system in the catalog.
        if (!state.files.contains(fs_id->get<std::string>()))
            throw catalog_error("Dangling access point");
        const auto root = point->find("rootDirectory");
        if (root == point->end() || !root->is_object() || !root->contains("path") ||
            !(*root)["path"].is_string()) {
            throw catalog_error("Invalid point path");
        }
        // The stored path begins with a slash, so it is trimmed as at creation and then checked as
        // a relative path.
        safe_relative(trim_slashes((*root)["path"].get_ref<const std::string&>(), true));
    }
    for (const auto& [id, target] : state.targets) {
        const auto fs_id = target->is_object() ? target->find("fileSystemId") : target->end();
        if (!target->is_object() || fs_id == target->end() || !fs_id->is_string() ||
            !state.files.contains(fs_id->get<std::string>())) {
            throw catalog_error("Invalid mount target catalog");
        }
        // The port is optional. Where one is stored as a non-negative integer it must be from 1 to
        // 65535, so both 0 and 65536 are refused.
        const auto port = target->find("localPort");
        if (port != target->end() && port->is_number_integer() &&
            (port->is_number_unsigned() || port->get<std::int64_t>() >= 0)) {
            const auto number = port->get<std::uint64_t>();
            if (number < 1 || number > 65535) throw catalog_error("Invalid mount target catalog");
        }
    }
}

}  // namespace quoravin::services::s3files
