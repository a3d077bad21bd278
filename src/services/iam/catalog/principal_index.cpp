/*
 * Builds a lookup over the roles, users, groups and managed policies of an IAM state, with policy
 * texts compiled in advance. Building either reads the whole state or copies the previous state's
 * index and applies just the changed entries. Each role, user or group record becomes an entity
 * that is stored by key and by ARN in one step, and group changes also update a listing from user
 * to groups. The finished index is handed out as const, and the pointers its lookups return lead
 * into it, so callers must keep it alive while using them.
 */
#include "services/iam/catalog/principal_index.hpp"

#include <algorithm>

namespace quoravin::services::iam::evaluation::principal {

namespace {

using nlohmann::json;

// The member under `name`, else under `alternative`; null when neither is present.
const json* member(const json& object, const char* name, const char* alternative) {
    // The alternative is tried only when `name` is absent, not when it holds JSON null:
    // {"permissions_boundary": null} gives that null value even if "PermissionsBoundary" is also
    // present.
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() && alternative != nullptr) found = object.find(alternative);
    return found == object.end() ? nullptr : &*found;
}

// These overloads let the Part template read the ARN of any of the three record types. The pointer
// leads into the record and is valid only as long as the record lives.
const std::string* arn_of(const models::iam::Role& role) { return &role.arn; }
const std::string* arn_of(const models::iam::User& user) { return &user.arn; }
const std::string* arn_of(const models::iam::Group& group) { return &group.arn; }

// Holds only the ARN and no document, so a changed managed policy needs an update in `managed_`
// alone and not in the entities that attach it.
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
    // Resolved at compile time, so the other record types need not have these members.
    if constexpr (std::is_same_v<Record, models::iam::User>) {
        out.user_name = record->name;
        out.listed_groups = record->groups;
        out.boundary = record->permissions_boundary;
    }
    // Sharing the record keeps it alive with the entity; Part::put later reads the old ARN from
    // it.
    out.record = record;
    return out;
}

}  // namespace

template <class Record>
auto PrincipalIndex::Part<Record>::find(std::string_view key) const -> const Entity* {
    const auto* found = entries.find(key);
    return found == nullptr ? nullptr : found->get();
}

template <class Record>
auto PrincipalIndex::Part<Record>::by_arn(std::string_view arn) const -> const Entity* {
    // Several keys may share one ARN. The first in the map's iteration order answers, and when
    // that entry goes, the next one takes over.
    const auto* found = holders.find(arn);
    return found == nullptr || found->empty() ? nullptr : found->begin()->second.get();
}

// Replaces the entity under `key`, or removes it when `entity` is null, and returns the one held
// before, if any. The rule kept here is that each entity in `entries` also stands in `holders`
// under its own record's ARN and the same key.
template <class Record>
auto PrincipalIndex::Part<Record>::put(const std::string& key, std::shared_ptr<const Entity> entity)
    -> std::shared_ptr<const Entity> {
    std::shared_ptr<const Entity> old;
    if (const auto* found = entries.find(key)) old = *found;
    if (old) {
        // The ARN comes from the old record, since the new one may carry another. By the rule
        // above the lookup finds a map, so its result is used without a null check.
        const std::string& arn = *arn_of(*old->record);
        Map<Entity> held = *holders.find(arn);
        held.erase(key);
        // Dropping an emptied map keeps ARNs without holders from piling up over successive
        // updates.
        if (held.empty()) {
            holders.erase(arn);
        } else {
            holders.insert_or_assign(arn, std::move(held));
        }
        entries.erase(key);
    }
    if (entity) {
        const std::string& arn = *arn_of(*entity->record);
        const auto* found = holders.find(arn);
        Map<Entity> held = found == nullptr ? Map<Entity>() : *found;
        held.insert_or_assign(key, entity);
        holders.insert_or_assign(arn, std::move(held));
        // Moved last, because the ARN map above needs its own copy of the pointer first.
        entries.insert_or_assign(key, std::move(entity));
    }
    return old;
}

// Brings `part` in line with `section`: with `before`, from the differences alone, otherwise from
// each entry. `changed` receives the old and new entity, where null stands for absent.
template <class Record, class Section, class Changed>
void PrincipalIndex::follow(Part<Record>& part, const Section& section, const Section* before,
                            Changed&& changed) {
    using Entity = IndexedEntity<Record>;
    const auto apply = [&](const std::string& key, const std::shared_ptr<const Record>& now) {
        auto entity = now ? std::make_shared<const Entity>(read_entity<Record>(key, now))
                          : std::shared_ptr<const Entity>();
        // `entity` is passed as a copy because `changed` still needs it on the next line, and
        // `old` keeps the replaced entity alive until that call returns.
        auto old = part.put(key, entity);
        changed(old.get(), entity.get());
    };
    if (before != nullptr) {
        section.changes_since(*before, apply);
    } else {
        for (const auto& [key, record] : section) apply(key, record);
    }
}

void PrincipalIndex::relist(const IndexedGroup* old, const IndexedGroup* now) {
    const auto members = [](const IndexedGroup* group) {
        std::vector<std::string> out;
        if (group) out = group->record->users;
        // The binary searches below need sorted lists, and removing repeats means a user named
        // twice in a group is handled once.
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    const auto before = members(old);
    const auto after = members(now);
    const auto change = [&](const std::string& user, const std::string& group, bool add) {
        const auto* found = listing_.find(user);
        Names groups = found == nullptr ? Names() : *found;
        if (add) {
            groups.insert_or_assign(group, true);
        } else {
            groups.erase(group);
        }
        // A user without groups has no entry at all, so `listing_` never holds an empty set.
        if (groups.empty()) {
            listing_.erase(user);
        } else {
            listing_.insert_or_assign(user, std::move(groups));
        }
    };
    // Both are the entities of one key.
    for (const auto& user : before) {
        // Only the differences are written: going from {u1, u2} to {u2, u3} takes the group from
        // u1, gives it to u3 and leaves u2 alone. A null group yields an empty list, so `old` and
        // `now` are dereferenced only when present.
        if (!std::binary_search(after.begin(), after.end(), user)) change(user, old->key, false);
    }
    for (const auto& user : after) {
        if (!std::binary_search(before.begin(), before.end(), user)) change(user, now->key, true);
    }
}

std::shared_ptr<const PrincipalIndex> PrincipalIndex::build(const catalog::IamState& state,
                                                            const catalog::IamState* previous) {
    const PrincipalIndex* last = previous ? previous->index.get() : nullptr;
    // Without an index to start from, differences would leave out the unchanged entries, so
    // `previous` is dropped and everything below reads the full state.
    if (last == nullptr) previous = nullptr;
    auto index =
        last ? std::make_shared<PrincipalIndex>(*last) : std::make_shared<PrincipalIndex>();
    const auto ignore = [](const auto*, const auto*) {};
    follow(index->roles_, state.roles, previous ? &previous->roles : nullptr, ignore);
    follow(index->users_, state.users, previous ? &previous->users : nullptr, ignore);
    // Groups alone need a callback, since the user listing is derived from their member lists.
    follow(index->groups_, state.groups, previous ? &previous->groups : nullptr,
           [&](const IndexedGroup* old, const IndexedGroup* now) { index->relist(old, now); });
    const auto read_managed = [&](const std::string& arn,
                                  const std::shared_ptr<const models::iam::ManagedPolicy>& policy) {
        if (!policy) {
            index->managed_.erase(arn);
            return;
        }
        index->managed_.insert_or_assign(
            arn, std::make_shared<const ManagedEntry>(ManagedEntry{
                     policy, PolicyDocument::compiled(policy->arn, policy->document)}));
    };
    if (previous) {
        state.policies.changes_since(previous->policies, read_managed);
    } else {
        for (const auto& [arn, policy] : state.policies) read_managed(arn, policy);
    }
    return index;
}

const IndexedRole* PrincipalIndex::role_by_arn(std::string_view arn) const {
    return roles_.by_arn(arn);
}

const IndexedUser* PrincipalIndex::user_by_arn(std::string_view arn) const {
    return users_.by_arn(arn);
}

const IndexedGroup* PrincipalIndex::group_by_arn(std::string_view arn) const {
    return groups_.by_arn(arn);
}

const IndexedGroup* PrincipalIndex::group(std::string_view name) const {
    return groups_.find(name);
}

// Answers from the groups' own member lists, not from the groups a user record names, so it can
// list groups for a name that has no user record.
std::vector<std::string> PrincipalIndex::groups_listing(std::string_view user_name) const {
    std::vector<std::string> out;
    if (const auto* groups = listing_.find(user_name)) {
        for (const auto& [name, listed] : *groups) out.push_back(name);
    }
    return out;
}

const PolicyDocument* PrincipalIndex::managed(std::string_view arn) const {
    const auto* found = managed_.find(arn);
    return found == nullptr ? nullptr : &(*found)->policy;
}

std::optional<std::string> PrincipalIndex::boundary_of(const json& owner) {
    const json* boundary = member(owner, "permissions_boundary", "PermissionsBoundary");
    // The boundary may be plain text or an object that holds it under "PermissionsBoundaryArn".
    // After this step both forms meet in the same string check, and anything else gives no
    // boundary.
    if (boundary != nullptr && boundary->is_object()) {
        boundary = member(*boundary, "PermissionsBoundaryArn", nullptr);
    }
    if (boundary == nullptr || !boundary->is_string()) return std::nullopt;
    return boundary->get<std::string>();
}

}  // namespace quoravin::services::iam::evaluation::principal
