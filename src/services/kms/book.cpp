#include "services/kms/book.hpp"

namespace quoravin::services::kms {

void move_due(Book::State& state, const std::string& id, const Key* before, const Key* after) {
    if (before != nullptr) {
        if (const auto due = before->due()) state.due.erase({*due, id});
    }
    if (after != nullptr) {
        if (const auto due = after->due()) state.due.emplace(*due, id);
    }
}

void Book::Change::keep(const std::string& id) {
    if (replaced_.keys.contains(id)) return;
    const auto found = state_.keys.find(id);
    replaced_.keys.emplace(id, found == state_.keys.end() ? nullptr : found->second);
}

void Book::Change::put(std::shared_ptr<const Key> key) {
    keep(key->id);
    auto& slot = state_.keys[key->id];
    move_due(state_, key->id, slot.get(), key.get());
    slot = std::move(key);
}

void Book::Change::remove(const std::string& id) {
    const auto found = state_.keys.find(id);
    if (found == state_.keys.end()) return;
    keep(id);
    move_due(state_, id, found->second.get(), nullptr);
    state_.keys.erase(found);
}

void Book::Change::rollback() { restore(state_, take()); }

std::string Book::Change::record_text() const {
    nlohmann::json keys = nlohmann::json::object();
    for (const auto& [id, old] : replaced_.keys) {
        const auto found = state_.keys.find(id);
        keys[id] = found == state_.keys.end() ? nlohmann::json(nullptr) : to_json(*found->second);
    }
    return nlohmann::json{{"keys", std::move(keys)}}.dump();
}

void Book::restore(State& state, const Replaced& replaced) {
    for (const auto& [id, old] : replaced.keys) {
        const auto found = state.keys.find(id);
        move_due(state, id, found == state.keys.end() ? nullptr : found->second.get(), old.get());
        if (old) {
            state.keys[id] = old;
        } else if (found != state.keys.end()) {
            state.keys.erase(found);
        }
    }
}

void Book::refresh(const State& state, const Replaced& replaced,
                   engine::DocumentSizes* sizes) const {
    if (sizes == nullptr) return;
    for (const auto& [id, old] : replaced.keys) {
        const auto found = state.keys.find(id);
        sizes->set(id, found == state.keys.end() ? 0 : found->second->stored_size());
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

void Book::replay(State& state, const nlohmann::json& record) {
    if (!record.is_object()) throw invalid("");
    const auto keys = record.find("keys");
    if (keys == record.end() || !keys->is_object()) throw invalid("");
    for (const auto& [id, entry] : keys->items()) {
        const auto found = state.keys.find(id);
        const Key* before = found == state.keys.end() ? nullptr : found->second.get();
        if (entry.is_null()) {
            move_due(state, id, before, nullptr);
            if (found != state.keys.end()) state.keys.erase(found);
            continue;
        }
        auto key = std::make_shared<const Key>(key_of(entry));
        if (key->id != id) throw invalid("");
        move_due(state, id, before, key.get());
        state.keys[id] = std::move(key);
    }
}

}  // namespace quoravin::services::kms
