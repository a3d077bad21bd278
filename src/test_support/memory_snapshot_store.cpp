/*
 * Holds the catalog document and its named pieces as JSON text under one mutex, and parses that
 * text anew on each load. Each of the three failure slots is armed by its own call and emptied by
 * the operation that throws it, before any stored data changes. Only whole-document saves are
 * counted.
 */
#include "test_support/memory_snapshot_store.hpp"

#include <utility>
#include <vector>

namespace quoravin::clients::catalog {

MemorySnapshotStore::MemorySnapshotStore(bool encrypted, std::optional<nlohmann::json> initial)
    : encrypted_(encrypted) {
    // An initial document can be loaded at once but leaves the save count at 0.
    if (initial) document_ = initial->dump();
}

std::optional<nlohmann::json> MemorySnapshotStore::load() {
    std::lock_guard guard(mutex_);
    if (load_failure_) throw std::exchange(load_failure_, std::nullopt).value();
    // Nothing saved gives nullopt; a saved null is kept as the text "null" and comes back as a
    // JSON null.
    if (!document_) return std::nullopt;
    return nlohmann::json::parse(*document_);
}

void MemorySnapshotStore::save(const nlohmann::json& state) {
    std::lock_guard guard(mutex_);
    if (save_failure_) throw std::exchange(save_failure_, std::nullopt).value();
    std::string text;
    try {
        // dump() throws on a string that is not valid UTF-8. Encoding into a local first leaves
        // the previous document and the count as they were.
        text = state.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError::internal("Cannot encode catalog");
    }
    document_ = std::move(text);
    ++saves_;
}

std::uint64_t MemorySnapshotStore::save_piece(const std::string& name, const StateText& text) {
    std::string gathered;
    // Runs the caller's function before locking, so it may call this store without deadlocking on
    // the non-recursive mutex. It runs in full even when a failure is armed.
    text([&](std::string_view piece) { gathered += piece; });
    std::lock_guard guard(mutex_);
    if (piece_failure_) throw std::exchange(piece_failure_, std::nullopt).value();
    pieces_[name] = gathered;
    return gathered.size();
}

nlohmann::json MemorySnapshotStore::load_piece(const std::string& name) {
    std::lock_guard guard(mutex_);
    const auto found = pieces_.find(name);
    if (found == pieces_.end()) throw AwsError::internal("Catalog piece is missing: " + name);
    return nlohmann::json::parse(found->second);
}

std::vector<std::string> MemorySnapshotStore::piece_names() {
    std::lock_guard guard(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, text] : pieces_) names.push_back(name);
    return names;
}

void MemorySnapshotStore::remove_piece(const std::string& name) {
    std::lock_guard guard(mutex_);
    pieces_.erase(name);
}

void MemorySnapshotStore::fail_next_piece_save(AwsError error) {
    std::lock_guard guard(mutex_);
    // Arming again before a piece save replaces the pending error; failures do not queue.
    piece_failure_ = std::move(error);
}

std::map<std::string, std::string> MemorySnapshotStore::pieces() const {
    std::lock_guard guard(mutex_);
    return pieces_;
}

void MemorySnapshotStore::fail_next_save(AwsError error) {
    std::lock_guard guard(mutex_);
    save_failure_ = std::move(error);
}

void MemorySnapshotStore::fail_next_load(AwsError error) {
    std::lock_guard guard(mutex_);
    load_failure_ = std::move(error);
}

std::optional<std::string> MemorySnapshotStore::document() const {
    std::lock_guard guard(mutex_);
    return document_;
}

std::size_t MemorySnapshotStore::saves() const {
    std::lock_guard guard(mutex_);
    return saves_;
}

}  // namespace quoravin::clients::catalog
