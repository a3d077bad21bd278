// The EFS catalog as the logged-state engine keeps it (services/engine/logged_state.hpp). A
// change keeps the values it replaced; its record holds the new value of every key it touched,
// whole (null for a removed one), so replaying from any record gives the state the checkpoint
// after it would hold. The checkpoint is the "efs" document: {"files", "nodes", "points",
// "targets"}, a node as {"gid", "mode", "uid"}. Every change is configuration. Owned by the
// engine of one Efs, which calls it under its lock; `reset` reads the host below the EFS root.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/efs/host.hpp"
#include "services/efs/state.hpp"
#include "services/engine/logged_state.hpp"

namespace quoravin::services::efs {

// "InternalFailure" "EFS catalog corrupt" (500): a document or record that is no `State`.
AwsError catalog_corrupt();
// "InternalFailure" "EFS catalog invalid" (500): records that contradict their keys or the host.
AwsError catalog_invalid();

// Whether a region's name holds only ASCII letters, digits and "-".
bool region_text(std::string_view region);

// A node as the document writes it, and read back ({"gid", "mode", "uid"} or [uid, gid, mode]);
// reading throws `catalog_corrupt`.
nlohmann::json node_json(const Node& node);
Node node_of(const nlohmann::json& value);

class Book : public engine::PlainBook {
  public:
    using State = efs::State;
    enum class Map : std::uint8_t { files, points, targets, nodes };

    // One key a change touched and what it held before (nothing: the key was absent).
    struct Entry {
        Map map;
        std::string key;
        std::optional<nlohmann::json> record;
        std::optional<Node> node;
    };
    using Replaced = std::vector<Entry>;

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        void put(Map map, const std::string& key, nlohmann::json record);
        void put_node(const std::string& key, Node node);
        // Removes the key when present.
        void erase(Map map, const std::string& key);

        void rollback() { Book::restore(state_, take()); }
        Replaced take() {
            touched_.clear();
            return ReplacingChange::take();
        }
        std::string record_text() const;
        bool configuration() const { return true; }

      private:
        // Keeps what the key holds now, the first time the change touches it.
        void keep(Map map, const std::string& key);

        std::set<std::pair<Map, std::string>> touched_;
    };

    // `root` is the Efs's own and outlives the book.
    Book(std::string account, const runtime::Root* root)
        : account_(std::move(account)), root_(root) {}

    // What the operations look up without scanning a map, kept for the state the engine holds.
    // A record counts by its own "Region" (and "FileSystemId", "CreationToken", "ClientToken")
    // members, when they are strings; key sets are in key order.
    struct Indexes {
        using Keys = std::set<std::string>;
        // (region, "CreationToken") → file-system keys; (region, "ClientToken") → access points.
        std::map<std::pair<std::string, std::string>, Keys> file_tokens;
        std::map<std::pair<std::string, std::string>, Keys> point_tokens;
        // File-system key → the keys of the access points and mount targets naming it.
        std::map<std::string, Keys> points;
        std::map<std::string, Keys> targets;

        // The indexes of `state`, built from every record.
        static Indexes of(const State& state);
        void add(Map map, const std::string& key, const nlohmann::json& record);
        void remove(Map map, const std::string& key, const nlohmann::json& record);

        bool operator==(const Indexes&) const = default;
    };

    static void restore(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes);
    // Checks every file-system record against its key, the account and the host (its backing
    // directory must exist), builds the indexes, then removes the tombstones a delete left and
    // logs, once, the backing directories no record names.
    void reset(const State& state, engine::DocumentSizes* sizes);

    // The keys of the file systems of `region` made with `token`, of its access points made with
    // `token`, and of the access points and mount targets of the file system `file_system_key`.
    const Indexes::Keys& files_by_token(const std::string& region, const std::string& token) const;
    const Indexes::Keys& points_by_token(const std::string& region, const std::string& token) const;
    const Indexes::Keys& points_of(const std::string& file_system_key) const;
    const Indexes::Keys& targets_of(const std::string& file_system_key) const;
    const Indexes& indexes() const { return indexes_; }
    AwsError over_limit() const {
        return AwsError("InternalFailure", "EFS catalog has reached its storage limit", 500);
    }

    static nlohmann::json document(const State& state);
    // The document read strictly: the four members, each an object (or the array of the four);
    // repeated members refused; access-point and mount-target records must be objects.
    static State load(const nlohmann::json& document, const std::vector<std::string>& repeated);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string&) { return catalog_corrupt(); }

    // The bytes of the document with no record: its braces and member names.
    static std::size_t frame();

  private:
    std::string account_;
    const runtime::Root* root_;
    Indexes indexes_;
};

}  // namespace quoravin::services::efs
