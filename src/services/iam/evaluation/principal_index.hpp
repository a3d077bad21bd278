// PrincipalIndex: what policy collection looks up in one IAM state, built when the catalog
// installs that state and kept with it: the role, user and group holding each ARN, the groups
// whose member list names each user, and every policy those records and the managed policies
// hold, read once. Immutable once built and shared by any number of threads. Building from the
// previous state carries over the entries of records that did not change, so a policy text is
// read only when the record holding it is stored or loaded, and a change costs little however
// many entities the account holds.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/iam/records.hpp"
#include "models/persistent_map.hpp"
#include "models/iam/user_records.hpp"
#include "services/iam/catalog/state.hpp"
#include "services/iam/evaluation/evaluator.hpp"

namespace quoravin::services::iam::evaluation::principal {

// One policy that a role, user or group holds, in collection order.
struct HeldPolicy {
    enum class Kind {
        Attached,  // `text` is the managed policy's ARN, looked up when collecting
        Inline,    // `policy` is the document with its source, read once
        Invalid,   // `text` is the message of the malformed record that ends collection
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
    // Attached, then inline policies; the list ends at the first invalid record.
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
    // The index of `state`. With `previous` (an earlier state holding its index), the entries of
    // records `state` shares with it are shared too, and a change costs about the square root of
    // a section's size rather than all of it. `previous` may be null.
    static std::shared_ptr<const PrincipalIndex> build(const catalog::IamState& state,
                                                       const catalog::IamState* previous);

    // The first entity, in key order, whose ARN is exactly `arn`; null when none has it.
    const IndexedRole* role_by_arn(std::string_view arn) const;
    const IndexedUser* user_by_arn(std::string_view arn) const;
    const IndexedGroup* group_by_arn(std::string_view arn) const;
    // The group under exactly this name; null when there is none.
    const IndexedGroup* group(std::string_view name) const;
    // The names of the groups whose member list holds `user_name`, in name order.
    const std::vector<std::string>& groups_listing(std::string_view user_name) const;
    // The managed policy stored under exactly `arn`, as a document sourced by its ARN; null when
    // there is none.
    const PolicyDocument* managed(std::string_view arn) const;

    // The boundary ARN that a role metadata object names, if any.
    static std::optional<std::string> boundary_of(const nlohmann::json& owner);

  private:
    template <class Entry>
    using Entries = std::map<std::string, std::shared_ptr<const Entry>, std::less<>>;
    template <class Entity>
    using Holders = std::unordered_map<std::string_view, std::vector<const Entity*>>;

    // The entities of one section: a whole map made now and then and shared by every part made
    // since, and the keys changed after it (a null entity: removed), at most about the square
    // root of the section's size.
    template <class Record>
    struct Part {
        using Entity = IndexedEntity<Record>;
        struct Whole {
            Entries<Entity> entries;
            Holders<Entity> by_arn;  // every holder of an ARN, in key order
        };
        std::shared_ptr<const Whole> whole;
        Entries<Entity> changed;
        Holders<Entity> changed_by_arn;

        const Entity* find(std::string_view key) const;
        const Entity* by_arn(std::string_view arn) const;
        // Calls `visit(key, entity)` for every entity, in key order.
        template <class Visit>
        void for_each(Visit&& visit) const;
    };
    struct ManagedEntry {
        std::shared_ptr<const models::iam::ManagedPolicy> record;
        PolicyDocument policy;
    };

    // The part over `section`, made from `previous` (the part over `before`) when there is one.
    template <class Record, class Section>
    static std::shared_ptr<const Part<Record>> part(
        const Section& section, const Section* before,
        const std::shared_ptr<const Part<Record>>& previous);
    // A part whose whole map holds every entity of `section`.
    template <class Record, class Section>
    static std::shared_ptr<const Part<Record>> whole_part(
        const Section& section, const std::shared_ptr<const Part<Record>>& previous);

    // Each part is shared with the previous index while its section is unchanged.
    std::shared_ptr<const Part<models::iam::Role>> roles_;
    std::shared_ptr<const Part<models::iam::User>> users_;
    std::shared_ptr<const Part<models::iam::Group>> groups_;
    // User name -> the names of the groups whose member list holds it, in name order.
    std::shared_ptr<const std::map<std::string, std::vector<std::string>, std::less<>>> listing_;
    // By ARN; shares its entries with the previous index, so a change costs about the
    // policies it changed however many the account holds.
    models::PersistentMap<std::string, std::shared_ptr<const ManagedEntry>> managed_;
};

}  // namespace quoravin::services::iam::evaluation::principal
