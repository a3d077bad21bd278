#include "services/ec2/ledger/editor.hpp"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "models/error.hpp"
#include "services/ec2/ledger/indexes.hpp"

namespace quoravin::services::ec2::ledger {

Editor::Entry& Editor::touch(Kind kind, const std::string& key,
                             std::shared_ptr<const void> current) {
    // Room first, so that a touch which fails to allocate leaves the journal as it was.
    if (pending_.size() == pending_.capacity()) {
        pending_.reserve(std::max<std::size_t>(8, 2 * pending_.size()));
    }
    auto [it, fresh] = journal_.try_emplace({kind, key});
    Entry& entry = it->second;
    if (fresh) {
        entry.old = current;
        entry.indexed = std::move(current);
    }
    if (!entry.pending) {
        entry.pending = true;
        pending_.push_back(it);
    }
    return entry;
}

void Editor::flush() noexcept {
    for (const auto it : pending_) {
        const Kind kind = it->first.first;
        const std::string& key = it->first.second;
        Entry& entry = it->second;
        visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            const Stored<T>* found = KindOf<T>::map(state_).find(key);
            const std::shared_ptr<const void> current =
                found == nullptr ? nullptr : std::shared_ptr<const void>(*found);
            if (current == entry.indexed && !entry.open) return;
            reindex(state_.indexes, key, static_cast<const T*>(entry.indexed.get()),
                    static_cast<const T*>(current.get()));
            entry.indexed = current;
        });
        entry.open.reset();
        entry.pending = false;
    }
    pending_.clear();
}

const Indexes& Editor::indexes() {
    flush();
    return state_.indexes;
}

Changes Editor::commit() {
    flush();
    Changes changes;
    auto it = journal_.begin();
    while (it != journal_.end()) {
        const Kind kind = it->first.first;
        auto end = it;
        while (end != journal_.end() && end->first.first == kind) ++end;
        visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            const auto& map = KindOf<T>::map(state_);
            const auto current = [&](const std::string& key) -> const T* {
                const Stored<T>* found = map.find(key);
                return found == nullptr ? nullptr : found->get();
            };
            if constexpr (std::is_same_v<T, Instance>) {
                for (auto e = it; e != end; ++e) {
                    const T* now = current(e->first.second);
                    const auto* before = static_cast<const T*>(e->second.old.get());
                    if (now != nullptr && (before == nullptr || before->state != now->state)) {
                        changes.states.push_back({e->first.second, now->state});
                    }
                }
            } else {
                for (auto e = it; e != end; ++e) {
                    const T* now = current(e->first.second);
                    const auto* before = static_cast<const T*>(e->second.old.get());
                    if (now != nullptr && (before == nullptr || !(*before == *now))) {
                        changes.network.push_back({kind, e->first.second, false});
                    }
                }
                for (auto e = it; e != end; ++e) {
                    if (e->second.old && current(e->first.second) == nullptr) {
                        changes.network.push_back({kind, e->first.second, true});
                    }
                }
            }
        });
        it = end;
    }
    journal_.clear();
    return changes;
}

void Editor::rollback() noexcept {
    if (journal_.empty()) return;
    // Keys the change added go first, then erased records come back.
    for (const bool reinsert : {false, true}) {
        for (auto& [id, slot] : journal_) {
            const Kind kind = id.first;
            const std::string& key = id.second;
            Entry& entry = slot;
            visit_kind(kind, [&](auto* type) {
                using T = std::remove_pointer_t<decltype(type)>;
                auto& map = KindOf<T>::map(state_);
                const bool found = map.contains(key);
                auto old = std::static_pointer_cast<const T>(entry.old);
                if (!reinsert) {
                    if (!found) return;
                    if (old) {
                        map.insert_or_assign(key, std::move(old));
                    } else {
                        map.erase(key);
                    }
                } else if (old && !found) {
                    map.insert_or_assign(key, std::move(old));
                }
            });
        }
    }
    for (auto& [id, slot] : journal_) {
        if (slot.indexed == slot.old) continue;
        const Kind kind = id.first;
        const std::string& key = id.second;
        Entry& entry = slot;
        visit_kind(kind, [&](auto* type) {
            using T = std::remove_pointer_t<decltype(type)>;
            reindex(state_.indexes, key, static_cast<const T*>(entry.indexed.get()),
                    static_cast<const T*>(entry.old.get()));
        });
    }
    journal_.clear();
    pending_.clear();
}

void Editor::missing(Kind kind, std::string_view key) {
    throw AwsError("InternalFailure",
                   "EC2 " + std::string(kind_text(kind)) + " record missing: " + std::string(key),
                   500);
}

void Editor::collision(const std::string& key) {
    throw AwsError("InternalFailure", "EC2 identifier collision: " + key, 500);
}

}  // namespace quoravin::services::ec2::ledger
