/*
 * Turns the role, user, group and managed policy sections of one IAM state into lookup tables with
 * the policy texts compiled. An entity section becomes a large shared map plus a small overlay of
 * later changes, and the overlay wins on lookup. Given an earlier state with its index, the build
 * asks the sections what differs and reads those records; otherwise it reads everything. The
 * member lists are turned into a user-to-groups table last, from the finished groups part.
 */
#include "services/iam/evaluation/principal_index.hpp"

#include <algorithm>

namespace quoravin::services::iam::evaluation::principal {

namespace {

using nlohmann::json;

// Returned by reference for a user no group lists, so it has to be an object that outlives the
// call.
const std::vector<std::string> no_groups;

// The member under `name`, else under `alternative`; null when neither is present.
const json* member(const json& object, const char* name, const char* alternative) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() && alternative != nullptr) found = object.find(alternative);
    return found == object.end() ? nullptr : &*found;
}

const std::string* arn_of(const models::iam::Role& role) { return &role.arn; }
const std::string* arn_of(const models::iam::User& user) { return &user.arn; }
const std::string* arn_of(const models::iam::Group& group) { return &group.arn; }

// Keeps just the ARN, so a change to a managed policy leaves the entries of its holders valid; the
// document is looked up at collection time.
HeldPolicy attached(std::string arn) {
    return HeldPolicy{HeldPolicy::Kind::Attached, std::move(arn), {}};
}
HeldPolicy inline_policy(std::string_view prefix, const std::string& name,
                         const std::string& text) {
    return HeldPolicy{HeldPolicy::Kind::Inline,
                      {},
                      PolicyDocument::compiled(std::string(prefix) + "/" + name, text)};
}

// The attached, then the inline policies of a role, user or group; inline sources are its ARN,
// "/" and the policy name.
template <class Record>
std::vector<HeldPolicy> held_by(const Record& record) {
    std::vector<HeldPolicy> out;
    for (const auto& arn : record.attached) out.push_back(attached(arn));
    for (const auto& [name, text] : record.inline_policies) {
        out.push_back(inline_policy(record.arn, name, text));
    }
    return out;
}

template <class Record>
IndexedEntity<Record> read_entity(const std::string& key,
                                  const std::shared_ptr<const Record>& record) {
    IndexedEntity<Record> out;
    out.key = key;
    out.held = held_by(*record);
    // For roles and groups this block is discarded at compile time, so their record types need no
    // such members.
    if constexpr (std::is_same_v<Record, models::iam::User>) {
        out.user_name = record->name;
        out.listed_groups = record->groups;
        out.boundary = record->permissions_boundary;
    }
    // Holding the record also lets a later build tell by pointer comparison that this entry is
    // still current.
    out.record = record;
    return out;
}

}  // namespace

// The overlay is asked first. A key removed since the whole map was made is there with a null
// entity, so the result is null and the stale entry in the whole map stays hidden.
template <class Record>
auto PrincipalIndex::Part<Record>::find(std::string_view key) const -> const Entity* {
    if (const auto found = changed.find(key); found != changed.end()) return found->second.get();
    const auto found = whole->entries.find(key);
    return found == whole->entries.end() ? nullptr : found->second.get();
}

// Both tables may hold the ARN, and the smallest key wins. If the whole map lists "a" and "b" for
// it and "a" has changed since, "a" is passed over and "b" is the candidate; a changed entity "aa"
// with the same ARN then beats "b".
template <class Record>
auto PrincipalIndex::Part<Record>::by_arn(std::string_view arn) const -> const Entity* {
    const Entity* first = nullptr;
    if (const auto found = whole->by_arn.find(arn); found != whole->by_arn.end()) {
        for (const Entity* holder : found->second) {
            if (!changed.contains(holder->key)) {
                first = holder;
                break;
            }
        }
    }
    if (const auto found = changed_by_arn.find(arn); found != changed_by_arn.end()) {
        const Entity* holder = found->second.front();
        if (first == nullptr || holder->key < first->key) first = holder;
    }
    return first;
}

// Merges the two sorted maps in one pass. With a, b and c in the whole map and an overlay of b
// removed and d added, it visits a, c and d.
template <class Record>
template <class Visit>
void PrincipalIndex::Part<Record>::for_each(Visit&& visit) const {
    auto held = whole->entries.begin();
    auto change = changed.begin();
    while (held != whole->entries.end() || change != changed.end()) {
        if (change == changed.end() ||
            (held != whole->entries.end() && held->first < change->first)) {
            visit(held->first, *held->second);
            ++held;
            continue;
        }
        // The changed entry replaces the whole map's entry of the same key, so that one is stepped
        // over even when the change is a removal.
        if (held != whole->entries.end() && held->first == change->first) ++held;
        if (change->second) visit(change->first, *change->second);
        ++change;
    }
}

namespace {

// Walking in key order, every holder of an ARN joins its list.
template <class Entries, class Holders>
void add_holders(const Entries& entries, Holders& holders) {
    for (const auto& [key, entity] : entries) {
        // A null entity marks a removed key and has no ARN to record.
        if (!entity) continue;
        if (const std::string* arn = arn_of(*entity->record)) {
            // The key is a view into the record's own ARN and the list holds bare pointers; the
            // entries map that owns the entities has to live as long as this table.
            holders[std::string_view(*arn)].push_back(entity.get());
        }
    }
}

}  // namespace

// Visits the full section, but an entry whose record is the same object as before is reused, so
// its inline policies are not compiled again.
template <class Record, class Section>
std::shared_ptr<const PrincipalIndex::Part<Record>> PrincipalIndex::whole_part(
    const Section& section, const std::shared_ptr<const Part<Record>>& previous) {
    using Entity = IndexedEntity<Record>;
    auto whole = std::make_shared<typename Part<Record>::Whole>();
    for (const auto& [key, record] : section) {
        std::shared_ptr<const Entity> kept;
        if (previous) {
            if (const auto* entity = previous->find(key); entity && entity->record == record) {
                // Shared with the part that holds it, which the new part keeps alive through
                // the entity's own count.
                const auto& changed = previous->changed;
                const auto found = changed.find(key);
                // The lookup above succeeded, so a key that is not in the overlay is certain to be
                // in the whole map and the iterator can be dereferenced.
                kept = found != changed.end() ? found->second
                                              : previous->whole->entries.find(key)->second;
            }
        }
        if (!kept) kept = std::make_shared<const Entity>(read_entity<Record>(key, record));
        // The end hint makes insertion cheap when keys arrive in ascending order.
        whole->entries.emplace_hint(whole->entries.end(), key, std::move(kept));
    }
    add_holders(whole->entries, whole->by_arn);
    auto out = std::make_shared<Part<Record>>();
    out->whole = std::move(whole);
    return out;
}

// Chooses between three results: the previous part itself when nothing changed, a new overlay on
// the same whole map, or a fresh whole map once the overlay has grown too large.
template <class Record, class Section>
std::shared_ptr<const PrincipalIndex::Part<Record>> PrincipalIndex::part(
    const Section& section, const Section* before,
    const std::shared_ptr<const Part<Record>>& previous) {
    if (!previous || before == nullptr) return whole_part<Record>(section, previous);
    using Entity = IndexedEntity<Record>;
    // The keys whose record is not the very one the previous state holds.
    Entries<Entity> changed;
    section.changes_since(
        *before, [&](const std::string& key, const std::shared_ptr<const Record>& now) {
            changed.insert_or_assign(
                key, now ? std::make_shared<const Entity>(read_entity<Record>(key, now)) : nullptr);
        });
    // Returning the same object matters beyond the saving: the build compares the groups parts by
    // pointer to decide whether the member listing can be kept.
    if (changed.empty()) return previous;
    // Keys changed earlier and not now keep their entry.
    changed.insert(previous->changed.begin(), previous->changed.end());
    // The limit is the first doubling of 32 whose square reaches the section size: 32 for up to
    // 1024 records, and 128 for 5000, since 64 squared is 4096. A 129th changed key would then
    // lead to a new whole map, which empties the overlay.
    std::size_t most = 32;
    while (most * most < section.size()) most *= 2;
    if (changed.size() > most) return whole_part<Record>(section, previous);
    auto out = std::make_shared<Part<Record>>();
    out->whole = previous->whole;
    out->changed = std::move(changed);
    add_holders(out->changed, out->changed_by_arn);
    return out;
}

// An earlier state without an index is treated as no earlier state, so below this point `last` and
// `previous` are either both set or both null.
std::shared_ptr<const PrincipalIndex> PrincipalIndex::build(const catalog::IamState& state,
                                                            const catalog::IamState* previous) {
    const PrincipalIndex* last = previous ? previous->index.get() : nullptr;
    if (last == nullptr) previous = nullptr;
    auto index = std::make_shared<PrincipalIndex>();
    index->roles_ = part<models::iam::Role>(state.roles, previous ? &previous->roles : nullptr,
                                            last ? last->roles_ : nullptr);
    index->users_ = part<models::iam::User>(state.users, previous ? &previous->users : nullptr,
                                            last ? last->users_ : nullptr);
    index->groups_ = part<models::iam::Group>(state.groups, previous ? &previous->groups : nullptr,
                                              last ? last->groups_ : nullptr);
    const auto managed_entry = [](const std::shared_ptr<const models::iam::ManagedPolicy>& policy) {
        return std::make_shared<const ManagedEntry>(
            ManagedEntry{policy, PolicyDocument::compiled(policy->arn, policy->document)});
    };
    if (last) {
        // Starts from the earlier policies and applies the differences; entries not reported as
        // changed keep their compiled document.
        index->managed_ = last->managed_;
        state.policies.changes_since(
            previous->policies,
            [&](const std::string& arn,
                const std::shared_ptr<const models::iam::ManagedPolicy>& policy) {
                if (policy) {
                    index->managed_.insert_or_assign(arn, managed_entry(policy));
                } else {
                    index->managed_.erase(arn);
                }
            });
    } else {
        for (const auto& [arn, policy] : state.policies) {
            index->managed_.insert_or_assign(arn, managed_entry(policy));
        }
    }

    // The listing depends on the groups alone, so an unchanged groups part lets a change to users
    // or roles reuse it.
    if (last && last->groups_ == index->groups_) {
        index->listing_ = last->listing_;
        return index;
    }
    auto listing = std::make_shared<std::map<std::string, std::vector<std::string>, std::less<>>>();
    index->groups_->for_each([&](const std::string& name, const IndexedGroup& group) {
        for (const auto& user : group.record->users) {
            auto& groups = (*listing)[user];
            // Groups come in name order; a name listed twice counts once.
            if (groups.empty() || groups.back() != name) groups.push_back(name);
        }
    });
    index->listing_ = std::move(listing);
    return index;
}

const IndexedRole* PrincipalIndex::role_by_arn(std::string_view arn) const {
    return roles_->by_arn(arn);
}

const IndexedUser* PrincipalIndex::user_by_arn(std::string_view arn) const {
    return users_->by_arn(arn);
}

const IndexedGroup* PrincipalIndex::group_by_arn(std::string_view arn) const {
    return groups_->by_arn(arn);
}

const IndexedGroup* PrincipalIndex::group(std::string_view name) const {
    return groups_->find(name);
}

const std::vector<std::string>& PrincipalIndex::groups_listing(std::string_view user_name) const {
    const auto found = listing_->find(user_name);
    return found == listing_->end() ? no_groups : found->second;
}

// The table stores shared pointers, hence the double dereference; the returned address points into
// an entry this index owns.
const PolicyDocument* PrincipalIndex::managed(std::string_view arn) const {
    const auto* found = managed_.find(arn);
    return found == nullptr ? nullptr : &(*found)->policy;
}

// Accepts a plain string or an object with the ARN inside, so "X" and {"PermissionsBoundaryArn":
// "X"} both give X. The second member name is tried only when the first is absent; a value of
// another type gives no boundary.
std::optional<std::string> PrincipalIndex::boundary_of(const json& owner) {
    const json* boundary = member(owner, "permissions_boundary", "PermissionsBoundary");
    if (boundary != nullptr && boundary->is_object()) {
        boundary = member(*boundary, "PermissionsBoundaryArn", nullptr);
    }
    if (boundary == nullptr || !boundary->is_string()) return std::nullopt;
    return boundary->get<std::string>();
}

}  // namespace quoravin::services::iam::evaluation::principal
