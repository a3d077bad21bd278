// Book: what the S3 Files store tells the logged-state engine about its state (models/s3files/
// state.hpp): the change that keeps what it replaced and every file system's inode index and
// held bytes up to date, its log record (every changed value whole: a file system's
// description and settings, a node, an access point, a mount target, a token, `next_inode`;
// a WRITE's node as its range, size and times, which replay assigns again; a node whose
// content stayed the same without its content, which replay keeps), the "s3files" document
// {"account", "schema", "state"} and its load with every invariant checked, and the state's exact
// compact length for the catalog quota. Owned by the engine of one FileStore, which calls it under
// its lock (services/engine/logged_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "models/s3files/state.hpp"
#include "services/engine/logged_state.hpp"
#include "services/engine/owner_shares.hpp"
#include "services/engine/undoing_book.hpp"

namespace quoravin::services::s3files {

using models::s3files::FilesState;
using models::s3files::FileSystem;
using models::s3files::FileSystemPtr;
using models::s3files::JsonPtr;
using models::s3files::Node;
using models::s3files::NodePtr;
using models::s3files::Token;

// The catalog quota: the state's compact text may be this long, no longer.
inline constexpr std::size_t catalog_quota = 104'857'600;
// What the file systems, access points and mount targets one principal created (a file system's
// header and nodes, an access point's or a mount target's record, and the tokens that made them,
// as the document writes them) may hold: half of the catalog, so that one principal never fills
// it for every other.
inline constexpr std::size_t owner_share = catalog_quota / 2;

// What a change wrote over, by key: the value before (null or none: there was none).
struct Replaced {
    std::map<std::string, FileSystemPtr> files;
    std::map<std::string, JsonPtr> points;
    std::map<std::string, JsonPtr> targets;
    std::map<std::string, std::optional<Token>> tokens;
    std::optional<std::uint64_t> next_inode;

    bool empty() const {
        return files.empty() && points.empty() && targets.empty() && tokens.empty() && !next_inode;
    }
};

// The writes of one transaction. Every write replaces a whole value; writing what is already
// there writes nothing.
class Change : public engine::ReplacingChange<FilesState, Replaced> {
  public:
    using ReplacingChange::ReplacingChange;

    // Null removes. A file system is written whole, its nodes included; the record holds only
    // the nodes that differ from the ones it replaces.
    void put_file_system(const std::string& id, FileSystemPtr fs);
    // Writes one node of an existing file system (null removes it).
    void put_node(const std::string& fs_id, const std::string& path, NodePtr node);
    // Writes `after` at `path`: `before` (the node there) with `length` bytes written at
    // `offset` of its content, its size and times as `after` has them. Unless something else
    // changes the node in this transaction, the record holds that range alone, not the node.
    void put_range(const std::string& fs_id, const std::string& path, const NodePtr& before,
                   NodePtr after, std::uint64_t offset, std::uint64_t length);
    void put_point(const std::string& id, JsonPtr point);
    void put_target(const std::string& id, JsonPtr target);
    void put_token(const std::string& key, std::optional<Token> token);
    void set_next_inode(std::uint64_t next);

    void rollback();
    std::string record_text() const;

  private:
    // One `put_range`, by (file system, path).
    struct Range {
        NodePtr before;
        NodePtr after;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    static std::string range_text(const std::string& fs_id, const std::string& path,
                                  const Range& range);

    std::map<std::pair<std::string, std::string>, Range> ranges_;
};

class Book : public engine::UndoingBook<Book> {
  public:
    using State = FilesState;
    using Change = s3files::Change;
    using Replaced = s3files::Replaced;

    explicit Book(std::string account);

    // Puts back what `replaced` names.
    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void reset(const State& state, engine::DocumentSizes* sizes);
    // Undoes the change, then counts everything again from the state.
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    // "ServiceQuotaExceededException" "File catalog quota exceeded" (507).
    AwsError over_limit() const;
    // Whether `change` (on `state`, not yet refreshed) grows what an owner created past
    // owner_share.
    bool past_share(const State& state, const Change& change) const;
    // "ServiceQuotaExceededException" "The file systems of this principal hold their share of
    // the file catalog" (507), or "The access points ..." or "The mount targets ..." for a
    // change that writes one.
    AwsError over_share(const Change& change) const;

    // The state's compact text length as every refresh left it.
    std::size_t length() const { return length_; }
    // What `length` would be with `change` (made on `state`, not yet refreshed) applied.
    std::size_t length_with(const State& state, const Change& change) const;

    nlohmann::json document(const State& state) const;
    // Throws the load's refusals: "S3 Files catalog identity mismatch", "Corrupt S3 Files
    // catalog", and those of `validate_state`. Raises `next_inode` above every inode in use.
    State load(const nlohmann::json& document) const;
    void replay(State& state, const nlohmann::json& record) const;
    // "InternalFailure" "Corrupt S3 Files catalog" (500).
    static AwsError invalid(const std::string& what);

    const std::string& account() const { return account_; }

  private:
    // The bytes of each document entry that `replaced` names: before the change (from the
    // replaced values) and as `state` holds it; into `owed` (when given) what each owner's
    // records gained.
    void measure(const State& state, const Replaced& replaced,
                 const std::function<void(const std::string&, std::size_t, std::size_t)>& set,
                 engine::OwnerShares::Gains* owed = nullptr) const;

    std::string account_;
    // The state's entries (and its frame), kept whether or not the engine counts them.
    engine::DocumentSizes sizes_;
    std::size_t length_ = 0;
    // The bytes of what each owner created, as every refresh left them.
    engine::OwnerShares owners_;
};

// Throws "InternalFailure" (500) with the message of the first rule `state` breaks ("Invalid
// filesystem identity", "Invalid filesystem catalog", "Invalid filesystem node catalog", "Corrupt
// filesystem bytes", "Invalid access point", "Dangling access point", "Invalid point path",
// "Invalid mount target catalog"), or the "Unsafe filesystem path" of `safe_relative`.
void validate_state(const FilesState& state, const std::string& account);

}  // namespace quoravin::services::s3files
