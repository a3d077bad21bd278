// The secret catalog as the logged-state engine keeps it: every secret of the account in every
// region, by catalog key, with the index of the scheduled deletions that the sweep reads. A
// change keeps the entries it replaced, so the engine can take it back. Its log record holds the
// touched secrets without their versions, the versions the change added (whole), the ids it
// dropped, and the secrets it removed; a change that only records a read holds the read's time
// alone (kept in the secret's ReadTime, so that the catalog itself is not written). So replaying
// from any point at or before a checkpoint gives the same state. The
// checkpoint is the "secretsmanager" document {"format": 1, "secrets": [[[region, name], secret],
// ...]} in key order. Owned by the engine of one SecretsManager, which calls it under its lock
// (services/engine/logged_state.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/catalog/envelope.hpp"
#include "models/error.hpp"
#include "models/persistent_map.hpp"
#include "services/engine/undoing_book.hpp"
#include "services/engine/logged_state.hpp"
#include "services/secretsmanager/secret.hpp"

namespace quoravin::services::secretsmanager {

// The stored bytes the secrets of one owner hold at most: half of the catalog's, so that one
// principal filling its share leaves room for every other.
inline constexpr std::size_t owner_share = clients::catalog::max_catalog_bytes / 2;

struct Book : public engine::UndoingBook<Book> {
    struct Entry {
        std::shared_ptr<const Secret> secret;
        // The record that last wrote the secret (a recorded read aside): what a read that shows
        // it waits for. 0 once durable at load.
        std::uint64_t logged = 0;
    };
    // The listing order of a region's secrets: (created, name), times in the total order of
    // doubles, then names byte by byte.
    using Listed = std::pair<double, std::string>;
    struct ListedOrder {
        bool operator()(const Listed& a, const Listed& b) const;
    };
    using Listing = models::PersistentMap<Listed, bool, ListedOrder>;
    // The listings of one region: every secret, and those not scheduled for deletion.
    struct RegionListing {
        Listing all;
        Listing live;
    };

    // Copies share their structure: a checkpoint's copy of the state costs O(1). The live state
    // also finds a secret through a hash index, which a copy does not take (`index` makes it).
    // Changed only through `set`.
    class State {
      public:
        State();
        State(const State& other);
        State& operator=(const State& other);
        State(State&&) noexcept = default;
        State& operator=(State&&) noexcept = default;

        // The entry under `key`, or null; valid until the next `set`.
        const Entry* find(const Key& key) const;
        // Writes `entry` under `key` (none: removes it), keeping the indexes.
        void set(const Key& key, std::optional<Entry> entry);
        // Makes the hash index of a state that has none (a copy).
        void index() const;

        const models::PersistentMap<Key, Entry, KeyOrder>& secrets() const { return secrets_; }
        // (deletion time, key) of every secret scheduled for deletion.
        const models::PersistentMap<std::pair<double, Key>, bool>& deletions() const {
            return deletions_;
        }
        // The secrets of `region` in listing order, every one or only those not scheduled for
        // deletion; an empty listing for a region without secrets.
        const Listing& listing(const std::string& region, bool with_deleted) const;

      private:
        // Moves the key's place in its region's listings from `before` to `after`.
        void relist(const Key& key, const Secret* before, const Secret* after);

        models::PersistentMap<Key, Entry, KeyOrder> secrets_;
        models::PersistentMap<std::pair<double, Key>, bool> deletions_;
        models::PersistentMap<std::string, RegionListing> regions_;
        mutable std::unique_ptr<std::unordered_map<Key, Entry, KeyHash>> by_key_;
    };

    // What a change did to one key: the entry it replaced (none: the key was free), whether it
    // wrote more than the time of a read, and the read time it set in place with the time that
    // cell held before.
    struct Touched {
        std::optional<Entry> before;
        bool written = false;
        std::shared_ptr<ReadTime> read;
        std::optional<double> read_before;
    };
    struct Replaced {
        std::map<Key, Touched> keys;

        bool empty() const { return keys.empty(); }
    };

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        // The secret under `key`, or null.
        std::shared_ptr<const Secret> secret(const Key& key) const;
        // Writes `secret` under `key`, replacing what was there. A primary secret with an owner
        // that grows is refused with "LimitExceededException" "The secrets of this principal
        // hold their share of the secret catalog" when its owner's secrets would hold more
        // than owner_share, so that one principal never fills the catalog for every other.
        void put(const Key& key, std::shared_ptr<const Secret> secret);
        // Removes the secret under `key`; nothing when there is none.
        void remove(const Key& key);
        // The entry under `key`, or null.
        const Entry* find(const Key& key) const { return state_.find(key); }
        // Records a read of the secret under `key` at `time` (its `accessed`); nothing when
        // there is no such secret or it shows that time already.
        void access(const Key& key, double time) {
            if (const auto* current = find(key)) access(key, *current, time);
        }
        // As `access`, with the entry the key holds now, which the caller found in this change.
        void access(const Key& key, const Entry& current, double time);

        void rollback();
        std::string record_text() const;
        // A change that creates, removes or reconfigures a secret (anything but its values,
        // labels and times of change and access).
        bool configuration() const;
        void set_logged(std::uint64_t sequence);
        std::uint64_t basis() const;

      private:
        void check_share(const Key& key, const Secret& secret, const Entry* current) const;
        // What the change replaced at `key`, noted the first time it touches it; `current` is
        // what the key holds now.
        Touched& keep(const Key& key, const Entry* current);
    };

    explicit Book(std::string account) : account_(std::move(account)) {}

    // Puts back what `replaced` names.
    static void undo(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    // Counts the loaded state, makes its hash index and checks it whole: at most 20 labels and
    // 100 versions per secret, every label on a stored version, the replica links. Throws
    // "Secret catalog is inconsistent" and "Secret replica catalog is inconsistent".
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const {
        return AwsError("LimitExceededException", "The secret catalog is full", 400);
    }

    static nlohmann::json document(const State& state);
    // The document as stored, with the members the reader found repeated. Throws AwsError
    // "InternalFailure": "Unsupported secret catalog format", "Secret catalog is corrupt",
    // "Secret catalog is inconsistent", "Secret replica catalog is inconsistent".
    State load(const nlohmann::json& document, const std::vector<std::string>& repeated) const;
    // Applies one log record. Throws the errors of `load`.
    void replay_text(State& state, std::string_view text) const;

  private:
    std::string account_;
};

// The record as the stored catalog shows it: a primary without the replica regions whose
// records it names are promoted away from it (their detachment pending).
const Secret* stored_view(const Book::State& state, const Key& key, const Secret& secret,
                          std::unique_ptr<Secret>& scratch);

}  // namespace quoravin::services::secretsmanager
