// The KMS catalog as the logged-state engine keeps it: the keys by id (in order, and hashed for
// lookups), and the index of the moments at which the maintenance pass has work (a deletion, a
// yearly rotation). Each change
// keeps the records it replaced, so the engine can take it back; each log record holds the new
// records whole (null for a removed key), so replaying from any point gives the same state. The
// checkpoint is the "kms" document: {"keys": {id: entry}}. Owned by the engine of one Kms, which
// calls it under its lock (services/engine/logged_state.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/kms/key.hpp"

namespace quoravin::services::kms {

struct Book : public engine::PlainBook {
    struct State {
        // In id order, as ListKeys and the document give them.
        std::map<std::string, std::shared_ptr<const Key>> keys;
        // The same records hashed by id: a lookup costs the same however many keys there are.
        std::unordered_map<std::string, std::shared_ptr<const Key>> by_id;
        // (moment, key id) of every key with work due at some moment (Key::due).
        std::set<std::pair<std::int64_t, std::string>> due;

        // The key `id`; null when there is none.
        const std::shared_ptr<const Key>* find(const std::string& id) const;
        // Writes `key` under `id` (null removes it), keeping both indexes.
        void set(const std::string& id, std::shared_ptr<const Key> key);
    };

    // The records a change wrote over, by key id (null: the key did not exist).
    struct Replaced {
        std::map<std::string, std::shared_ptr<const Key>> keys;
        bool empty() const { return keys.empty(); }
    };

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        // Writes `key` under its id, replacing what was there.
        void put(std::shared_ptr<const Key> key);
        // Removes the key `id`; nothing when there is none.
        void remove(const std::string& id);

        void rollback();
        std::string record_text() const;

      private:
        void keep(const std::string& id);
    };

    // Puts back what `replaced` names, keeping the due index.
    static void restore(State& state, const Replaced& replaced);

    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const;
    void reset(const State& state, engine::DocumentSizes* sizes) const;
    AwsError over_limit() const {
        return AwsError("LimitExceededException", "The KMS catalog is full", 400);
    }

    static nlohmann::json document(const State& state);
    // Throws AwsError "InternalFailure" "Corrupt KMS catalog".
    static State load(const nlohmann::json& document);
    static void replay(State& state, const nlohmann::json& record);
    static AwsError invalid(const std::string&) { return AwsError::internal("Corrupt KMS catalog"); }
};

}  // namespace quoravin::services::kms
