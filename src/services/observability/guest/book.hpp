// The guest log collector's durable state as the logged-state engine keeps it: the cursor table,
// one read position per "<instance>/<source>" key. Each change puts one cursor and keeps the one
// it replaced, so the engine can take it back; each record holds the new cursor whole, so
// replaying from any point gives the same table. The document is the stored cursor table of the
// catalog "guest-log-cursors". Owned by the engine of one GuestCollector, which calls it under
// its lock (services/engine/logged_state.hpp).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "models/error.hpp"
#include "services/engine/logged_state.hpp"
#include "services/observability/guest/cursor.hpp"

namespace quoravin::services::observability::guest {

struct Book : public engine::PlainBook {
    using State = std::map<std::string, Cursor>;

    // The cursor a change wrote over: its key and what the key held before (none: nothing).
    struct Replaced {
        std::optional<std::string> key;
        std::optional<Cursor> old;
        bool empty() const { return !key; }
    };

    class Change : public engine::ReplacingChange<State, Replaced> {
      public:
        using ReplacingChange::ReplacingChange;

        void put(const std::string& key, Cursor cursor) {
            const auto found = state_.find(key);
            replaced_ = {key, found == state_.end() ? std::nullopt : std::optional(found->second)};
            state_[key] = std::move(cursor);
        }

        void rollback() { restore(state_, take()); }
        std::string record_text() const {
            return nlohmann::json{{*replaced_.key, to_json(state_.at(*replaced_.key))}}.dump();
        }
    };

    static void restore(State& state, const Replaced& replaced) {
        if (!replaced.key) return;
        if (replaced.old) {
            state[*replaced.key] = *replaced.old;
        } else {
            state.erase(*replaced.key);
        }
    }

    static std::size_t bytes(const std::string& key, const Cursor& cursor) {
        return key.size() + to_json(cursor).dump().size() + 4;
    }
    void refresh(const State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const {
        if (sizes == nullptr || !replaced.key) return;
        const auto found = state.find(*replaced.key);
        sizes->set(*replaced.key, found == state.end() ? 0 : bytes(found->first, found->second));
    }
    void restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const {
        restore(state, replaced);
        refresh(state, replaced, sizes);
    }
    void reset(const State& state, engine::DocumentSizes* sizes) const {
        for (const auto& [key, cursor] : state) sizes->set(key, bytes(key, cursor));
    }
    AwsError over_limit() const { return collection_failure(); }

    static nlohmann::json document(const State& state) {
        auto document = nlohmann::json::object();
        for (const auto& [key, cursor] : state) document[key] = to_json(cursor);
        return document;
    }
    // A JSON object of cursors; anything else is "Guest log collection failure".
    static State load(const nlohmann::json& document) {
        if (!document.is_object()) throw collection_failure();
        State state;
        for (const auto& [key, value] : document.items()) state[key] = cursor_from_json(value);
        return state;
    }
    static void replay(State& state, const nlohmann::json& record) {
        for (auto& [key, cursor] : load(record)) state[key] = std::move(cursor);
    }
    static AwsError invalid(const std::string&) { return collection_failure(); }
};

}  // namespace quoravin::services::observability::guest
