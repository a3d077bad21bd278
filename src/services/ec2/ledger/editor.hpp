// Editor: how a ledger change edits its region's live state without copying it. Each record it
// touches is journalled with the pointer it had before (an edit clones that one record, nothing
// else is copied); a change that throws is rolled back to those pointers, indexes included, and
// a change that returns is committed into the list of what it changed. Made by the ledger for
// one change, under its exclusive lock; not shared between threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/ec2/ledger/state.hpp"

namespace quoravin::services::ec2::ledger {

// A network resource or key pair that a change added or changed ("updated") or removed.
struct NetworkChange {
    Kind kind = Kind::vpc;
    std::string key;
    bool deleted = false;

    bool operator==(const NetworkChange&) const = default;
};

// An instance that is new or in another state than before.
struct StateChange {
    std::string instance_id;
    InstanceState state = InstanceState::pending;

    bool operator==(const StateChange&) const = default;
};

// What one change did, in the order its events go out: kind by kind in map order, each kind's
// updated keys and then its deleted keys in key order; instances by ID.
struct Changes {
    std::vector<NetworkChange> network;
    std::vector<StateChange> states;

    bool operator==(const Changes&) const = default;
};

class Editor {
  public:
    explicit Editor(Ec2State& state) : state_(state) {}
    // Rolls back whatever was not committed.
    ~Editor() { rollback(); }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // The records as they stand now. Its indexes are those of the last call of indexes().
    const Ec2State& state() const { return state_; }
    template <class T>
    const Records<T>& records() const {
        return KindOf<T>::map(state_);
    }
    // The indexes brought up to date with every change made so far.
    const Indexes& indexes();

    template <class T>
    const T* find(std::string_view key) const;
    // A writable copy of the record under `key`, made on the first edit (and again after
    // indexes()); throws AwsError "InternalFailure" when there is no such record.
    template <class T>
    T& edit(std::string_view key);
    // Stores a new record; throws AwsError "InternalFailure" (500) "EC2 identifier collision:
    // {key}" when the key is taken, which would otherwise lose the stored record.
    template <class T>
    T& insert_new(std::string key, T record);
    // Removes the record under `key`; false when there is none.
    template <class T>
    bool erase(std::string_view key);

    // Brings the indexes up to date and returns what changed, comparing each touched record
    // with the one it replaced (instances by state). The journal is closed afterwards.
    Changes commit();
    // Puts back every touched record and index entry. An allocation failure while putting them
    // back ends the process rather than leave a half-restored state.
    void rollback() noexcept;

  private:
    struct Entry {
        std::shared_ptr<const void> old;      // before the change; null when the key was free
        std::shared_ptr<const void> indexed;  // the version the indexes hold
        std::shared_ptr<void> open;           // the writable copy the map holds, if any
        bool pending = false;                 // changed since the indexes were last brought up
    };
    using Journal = std::map<std::pair<Kind, std::string>, Entry>;

    // The journal entry of a key, made on its first touch with `current` as the old record.
    Entry& touch(Kind kind, const std::string& key, std::shared_ptr<const void> current);
    void flush() noexcept;
    [[noreturn]] static void missing(Kind kind, std::string_view key);
    [[noreturn]] static void collision(const std::string& key);

    Ec2State& state_;
    Journal journal_;
    std::vector<Journal::iterator> pending_;
};

template <class T>
const T* Editor::find(std::string_view key) const {
    const Stored<T>* stored = KindOf<T>::map(state_).find(key);
    return stored == nullptr ? nullptr : stored->get();
}

template <class T>
T& Editor::edit(std::string_view key) {
    auto& map = KindOf<T>::map(state_);
    const Stored<T>* stored = map.find(key);
    if (stored == nullptr) missing(KindOf<T>::kind, key);
    std::string name(key);
    Entry& entry = touch(KindOf<T>::kind, name, *stored);
    if (entry.open && entry.open.get() == stored->get()) return *static_cast<T*>(entry.open.get());
    auto copy = std::make_shared<T>(**stored);
    map.insert_or_assign(std::move(name), copy);
    entry.open = std::move(copy);
    return *static_cast<T*>(entry.open.get());
}

template <class T>
T& Editor::insert_new(std::string key, T record) {
    auto& map = KindOf<T>::map(state_);
    if (map.contains(key)) collision(key);
    auto stored = std::make_shared<T>(std::move(record));
    Entry& entry = touch(KindOf<T>::kind, key, nullptr);
    map.insert_or_assign(std::move(key), stored);
    entry.open = std::move(stored);
    return *static_cast<T*>(entry.open.get());
}

template <class T>
bool Editor::erase(std::string_view key) {
    auto& map = KindOf<T>::map(state_);
    const Stored<T>* stored = map.find(key);
    if (stored == nullptr) return false;
    Entry& entry = touch(KindOf<T>::kind, std::string(key), *stored);
    entry.open.reset();
    map.erase(key);
    return true;
}

}  // namespace quoravin::services::ec2::ledger
