/*
 * Keeps one catalog document in memory as JSON text, behind one mutex, and can be told to fail the
 * next load or save once with a given error.
 */
#include "clients/catalog/memory_snapshot_store.hpp"

#include <utility>

namespace quoravin::clients::catalog {

MemorySnapshotStore::MemorySnapshotStore(bool encrypted, std::optional<nlohmann::json> initial)
    : encrypted_(encrypted) {
    if (initial) document_ = initial->dump();
}

std::optional<nlohmann::json> MemorySnapshotStore::load() {
    std::lock_guard guard(mutex_);
    // The exchange clears the error before it is thrown, so one load fails and the next works
    // normally.
    if (load_failure_) throw std::exchange(load_failure_, std::nullopt).value();
    if (!document_) return std::nullopt;
    return nlohmann::json::parse(*document_);
}

void MemorySnapshotStore::save(const nlohmann::json& state) {
    std::lock_guard guard(mutex_);
    if (save_failure_) throw std::exchange(save_failure_, std::nullopt).value();
    std::string text;
    try {
        // Encoding goes into a local first, so a state that cannot be encoded (a string that is
        // not UTF-8, say) leaves the stored document and the count as they were.
        text = state.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError::internal("Cannot encode catalog");
    }
    document_ = std::move(text);
    ++saves_;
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
