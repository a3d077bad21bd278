// PrincipalIndex: what policy collection looks up in one IAM state, built when the catalog
// installs that state and kept with it: the role, user and group holding each ARN, the groups
// whose member list names each user, and every policy those records and the managed policies
// hold, read once. Immutable once built and shared by any number of threads. Building from the
// previous state shares the entries of records that did not change (persistent maps), so a
// policy text is read only when the record holding it is stored or loaded, and a change costs
// about the logarithm of the entities the account holds.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/records.hpp"
#include "models/iam/user_records.hpp"
#include "models/persistent_map.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/policy/evaluator.hpp"

namespace quoravin::services::iam::evaluation::principal {

using services::policy::PolicyDocument;

// One policy that a role, user or group holds, in collection order.
struct HeldPolicy {
    enum class Kind {
        Attached,  // `text` is the managed policy's ARN, looked up when collecting
        Inline,    // `policy` is the document with its source, read once
    };
    Kind kind = Kind::Attached;
    std::string text;
    PolicyDocument policy;
};

// A role, user or group record with what collection needs from it.
template <class Record>
struct IndexedEntity {
    std::shared_ptr<const Record> record;  // the stored record this entry was read from
    std::string key;                       // its key in its section
    // Attached, then inline policies.
    std::vector<HeldPolicy> held;
    // Users only: the name, the group names of its group list in stored order, and the
    // boundary's managed policy ARN.
    std::string user_name;
    std::vector<std::string> listed_groups;
    std::optional<std::string> boundary;
};

using IndexedRole = IndexedEntity<models::iam::Role>;
using IndexedUser = IndexedEntity<models::iam::User>;
using IndexedGroup = IndexedEntity<models::iam::Group>;

class PrincipalIndex {
  public:
    // The index of `state`. With `previous` (an earlier state holding its index), the index is
    // that one's brought up to date entry by entry: a change of k records costs about
    // k log n however many entities the account holds. `previous` may be null.
    static std::shared_ptr<const PrincipalIndex> build(const catalog::IamState& state,
                                                       const catalog::IamState* previous);

    // The first entity, in key order, whose ARN is exactly `arn`; null when none has it.
    const IndexedRole* role_by_arn(std::string_view arn) const;
    const IndexedUser* user_by_arn(std::string_view arn) const;
    const IndexedGroup* group_by_arn(std::string_view arn) const;
    // The group under exactly this name; null when there is none.
    const IndexedGroup* group(std::string_view name) const;
    // The names of the groups whose member list holds `user_name`, in name order.
    std::vector<std::string> groups_listing(std::string_view user_name) const;
    // The managed policy stored under exactly `arn`, as a document sourced by its ARN; null when
    // there is none.
    const PolicyDocument* managed(std::string_view arn) const;

    // The boundary ARN that a role metadata object names, if any.
    static std::optional<std::string> boundary_of(const nlohmann::json& owner);

  private:
    template <class Entry>
    using Map = models::PersistentMap<std::string, std::shared_ptr<const Entry>>;
    // A set of names in byte order.
    using Names = models::PersistentMap<std::string, bool>;

    // The entities of one section by key, and the holders of each ARN by key. A value: copies
    // share everything until one of them changes.
    template <class Record>
    struct Part {
        using Entity = IndexedEntity<Record>;
        Map<Entity> entries;
        models::PersistentMap<std::string, Map<Entity>> holders;

        const Entity* find(std::string_view key) const;
        const Entity* by_arn(std::string_view arn) const;
        // The entity under `key` is now `entity` (null: none); answers the one it replaced.
        std::shared_ptr<const Entity> put(const std::string& key,
                                          std::shared_ptr<const Entity> entity);
    };
    struct ManagedEntry {
        std::shared_ptr<const models::iam::ManagedPolicy> record;
        PolicyDocument policy;
    };

    // Brings `part`, the part over `before` (null: over an empty section), to `section`;
    // `changed(old, now)` hears of every entity replaced.
    template <class Record, class Section, class Changed>
    static void follow(Part<Record>& part, const Section& section, const Section* before,
                       Changed&& changed);
    // Moves the listing from `old` to `now`, the entities of one group key before and after a
    // change (either may be null), touching only the members that differ.
    void relist(const IndexedGroup* old, const IndexedGroup* now);

    Part<models::iam::Role> roles_;
    Part<models::iam::User> users_;
    Part<models::iam::Group> groups_;
    // User name -> the names of the groups whose member list holds it.
    models::PersistentMap<std::string, Names> listing_;
    Map<ManagedEntry> managed_;  // by ARN
};

}  // namespace quoravin::services::iam::evaluation::principal
