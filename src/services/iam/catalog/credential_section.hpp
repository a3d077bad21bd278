// CredentialSection: the `credentials` section of the IAM state, by credential id, with the ids
// each user holds kept beside it by user name and by user id, so that the credentials of one
// user are found in O(log n) however many the account holds. A plain value that copies in O(1),
// like Section; entries change only by whole replacement (`put`), which keeps the lookups true.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/iam/user_records.hpp"
#include "models/persistent_map.hpp"
#include "services/iam/catalog/section.hpp"

namespace quoravin::services::iam::catalog {

class CredentialSection {
  public:
    using Entry = models::iam::Credential;
    using const_iterator = Section<Entry>::const_iterator;

    const Entry* find(std::string_view id) const { return entries_.find(id); }
    bool contains(std::string_view id) const { return entries_.contains(id); }
    // Adds the credential, or replaces the one under the same id.
    void put(std::string id, Entry value) {
        erase(id);
        add_owner(by_name_, value.user_name, id);
        add_owner(by_user_id_, value.user_id, id);
        entries_.put(std::move(id), std::move(value));
    }
    // True when a credential was removed.
    bool erase(std::string_view id) {
        const Entry* current = find(id);
        if (current == nullptr) return false;
        remove_owner(by_name_, current->user_name, id);
        remove_owner(by_user_id_, current->user_id, id);
        return entries_.erase(id);
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator lower_bound(std::string_view id) const { return entries_.lower_bound(id); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // The ids of the credentials whose "user_name" (`of_user_name`) or "user_id"
    // (`of_user_id`) is exactly the given text, in id order.
    std::vector<std::string> of_user_name(std::string_view user_name) const {
        return ids(by_name_, user_name);
    }
    std::vector<std::string> of_user_id(std::string_view user_id) const {
        return ids(by_user_id_, user_id);
    }

    template <class Changed>
    void changes_since(const CredentialSection& before, Changed&& changed) const {
        entries_.changes_since(before.entries_, std::forward<Changed>(changed));
    }
    // The lookups follow from the entries.
    bool operator==(const CredentialSection& other) const { return entries_ == other.entries_; }

  private:
    using Ids = models::PersistentMap<std::string, bool>;
    using Owners = models::PersistentMap<std::string, Ids>;

    static void add_owner(Owners& owners, const std::string& owner, const std::string& id) {
        const Ids* found = owners.find(owner);
        Ids ids = found == nullptr ? Ids() : *found;
        ids.insert_or_assign(id, true);
        owners.insert_or_assign(owner, std::move(ids));
    }
    static void remove_owner(Owners& owners, const std::string& owner, std::string_view id) {
        const Ids* found = owners.find(owner);
        if (found == nullptr) return;
        Ids ids = *found;
        ids.erase(id);
        if (ids.empty()) {
            owners.erase(owner);
        } else {
            owners.insert_or_assign(owner, std::move(ids));
        }
    }
    static std::vector<std::string> ids(const Owners& owners, std::string_view owner) {
        std::vector<std::string> out;
        if (const Ids* found = owners.find(owner)) {
            for (const auto& [id, held] : *found) out.push_back(id);
        }
        return out;
    }

    Section<Entry> entries_;
    Owners by_name_;
    Owners by_user_id_;
};

}  // namespace quoravin::services::iam::catalog
