// PrincipalIndex: what policy collection looks up in one IAM state, built when the catalog
// installs that state and kept with it: the role, user and group holding each ARN, the groups
// whose member list names each user, and every policy those records and the managed policies
// hold, read once. Immutable once built and shared by any number of threads. Building from the
// previous state's index carries over the entries of records that did not change, so a policy
// text is read only when the record holding it is stored or loaded.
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
    // Users only: the "name" member text (empty when it is not text), the group names of the
    // "groups" member in stored order, and the boundary's managed policy ARN.
    std::string user_name;
    std::vector<std::string> listed_groups;
    std::optional<std::string> boundary;
};

using IndexedRole = IndexedEntity<models::iam::Role>;
using IndexedRecord = IndexedEntity<nlohmann::json>;

class PrincipalIndex {
  public:
    // The index of `state`; entries of `previous` whose record is the very one `state` holds
    // under the same key are shared instead of read again. `previous` may be null.
    static std::shared_ptr<const PrincipalIndex> build(const catalog::IamState& state,
                                                       const PrincipalIndex* previous);

    // The first entity, in key order, whose ARN is exactly `arn`; null when none has it.
    const IndexedRole* role_by_arn(std::string_view arn) const;
    const IndexedRecord* user_by_arn(std::string_view arn) const;
    const IndexedRecord* group_by_arn(std::string_view arn) const;
    // The group under exactly this name; null when there is none.
    const IndexedRecord* group(std::string_view name) const;
    // The names of the groups whose member list holds `user_name`, in name order.
    const std::vector<std::string>& groups_listing(std::string_view user_name) const;
    // The managed policy stored under exactly `arn`, as a document sourced by its ARN; null when
    // there is none.
    const PolicyDocument* managed(std::string_view arn) const;

    // The boundary ARN that a user record or role metadata object names, if any.
    static std::optional<std::string> boundary_of(const nlohmann::json& owner);

  private:
    template <class Entry>
    using Entries = std::map<std::string, std::shared_ptr<const Entry>, std::less<>>;
    template <class Record>
    struct Part {
        std::shared_ptr<const Entries<IndexedEntity<Record>>> entries;  // by key
        std::unordered_map<std::string_view, const IndexedEntity<Record>*> by_arn;
    };
    struct ManagedEntry {
        std::shared_ptr<const models::iam::ManagedPolicy> record;
        PolicyDocument policy;
    };

    // The entries for `section`: those of `previous` read from the very record the section
    // holds under the same key are shared, the others are made by `read`; `previous` itself
    // when nothing changed.
    template <class Entry, class Section, class Read>
    static std::shared_ptr<const Entries<Entry>> carry(
        const Section& section, const std::shared_ptr<const Entries<Entry>>& previous, Read read);
    // The part over `section`, shared with `previous` when its entries are.
    template <class Record, class Section>
    static std::shared_ptr<const Part<Record>> part(
        const Section& section, const std::shared_ptr<const Part<Record>>& previous, bool users);

    // Each part is shared with the previous index while its section is unchanged.
    std::shared_ptr<const Part<models::iam::Role>> roles_;
    std::shared_ptr<const Part<nlohmann::json>> users_;
    std::shared_ptr<const Part<nlohmann::json>> groups_;
    // User name -> the names of the groups whose member list holds it, in name order.
    std::shared_ptr<const std::map<std::string, std::vector<std::string>, std::less<>>> listing_;
    std::shared_ptr<const Entries<ManagedEntry>> managed_;  // by ARN
};

}  // namespace quoravin::services::iam::evaluation::principal
