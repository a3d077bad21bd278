/*
 * Holds the keys in memory and keeps the id lookup and the ordering by due time in step with them,
 * since every update shown here goes through State::set. A Change applies edits to the state at
 * once while remembering what each key was before, so it can either be written out as a record or
 * undone. Records and whole documents share one JSON shape, which is why load is a replay over an
 * empty state.
 */
#include "services/kms/book.hpp"

namespace quoravin::services::kms {

const std::shared_ptr<const Key>* Book::State::find(const std::string& id) const {
    const auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : &found->second;
}

void Book::State::set(const std::string& id, std::shared_ptr<const Key> key) {
    const auto found = keys.find(id);
    if (found != keys.end()) {
        // The entry is found by the old key's due time, so it must go before that key is replaced.
        if (const auto due_at = found->second->due()) due.erase({*due_at, id});
    }
    if (!key) {
        if (found != keys.end()) keys.erase(found);
        by_id.erase(id);
        return;
    }
    if (const auto due_at = key->due()) due.emplace(*due_at, id);
    by_id[id] = key;
    if (found != keys.end()) {
        found->second = std::move(key);
    } else {
        keys.emplace(id, std::move(key));
    }
}

// Only the first value seen is kept. If one change puts the same key twice, rollback returns to
// the state before the first put. Null means that the key did not exist, and restoring it removes
// the key.
void Book::Change::keep(const std::string& id) {
    if (replaced_.keys.contains(id)) return;
    const auto* found = state_.find(id);
    replaced_.keys.emplace(id, found == nullptr ? nullptr : *found);
}

void Book::Change::put(std::shared_ptr<const Key> key) {
    keep(key->id);
    // Copied because the key is moved in the same call that takes its id.
    const auto id = key->id;
    state_.set(id, std::move(key));
}

void Book::Change::remove(const std::string& id) {
    if (state_.find(id) == nullptr) return;
    keep(id);
    state_.set(id, nullptr);
}

void Book::Change::rollback() { restore(state_, take()); }

// Writes the current value of each key touched, not the old one. A removed key is written as null,
// which replay takes as a removal.
std::string Book::Change::record_text() const {
    nlohmann::json keys = nlohmann::json::object();
    for (const auto& [id, old] : replaced_.keys) {
        const auto* found = state_.find(id);
        keys[id] = found == nullptr ? nlohmann::json(nullptr) : to_json(**found);
    }
    return nlohmann::json{{"keys", std::move(keys)}}.dump();
}

void Book::restore(State& state, const Replaced& replaced) {
    for (const auto& [id, old] : replaced.keys) state.set(id, old);
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& [id, old] : replaced.keys) {
        const auto* found = state.find(id);
        // A key that is gone is reported with size 0.
        sizes->set(id, found == nullptr ? 0 : (*found)->stored_size());
    }
}

void Book::restore(State& state, const Replaced& replaced, engine::DocumentSizes* sizes) const {
    restore(state, replaced);
    refresh(state, replaced, sizes);
}

void Book::reset(const State& state, engine::DocumentSizes* sizes) const {
    for (const auto& [id, key] : state.keys) sizes->set(id, key->stored_size());
}

nlohmann::json Book::document(const State& state) {
    nlohmann::json keys = nlohmann::json::object();
    for (const auto& [id, key] : state.keys) keys[id] = to_json(*key);
    return {{"keys", std::move(keys)}};
}

Book::State Book::load(const nlohmann::json& document) {
    State state;
    replay(state, document);
    return state;
}

// Applies the record over the given state: keys it does not name are left as they are.
void Book::replay(State& state, const nlohmann::json& record) {
    if (!record.is_object()) throw invalid("");
    const auto keys = record.find("keys");
    if (keys == record.end() || !keys->is_object()) throw invalid("");
    for (const auto& [id, entry] : keys->items()) {
        if (entry.is_null()) {
            state.set(id, nullptr);
            continue;
        }
        auto key = std::make_shared<const Key>(key_of(entry));
        // The member name and the id inside the entry must agree, because the state is indexed by
        // the name while Change::put goes by the key's own id.
        if (key->id != id) throw invalid("");
        state.set(id, std::move(key));
    }
}

}  // namespace quoravin::services::kms
