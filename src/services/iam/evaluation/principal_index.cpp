#include "services/iam/evaluation/principal_index.hpp"

#include <algorithm>

namespace quoravin::services::iam::evaluation::principal {

namespace {

using nlohmann::json;

const std::vector<std::string> no_groups;

// The member under `name`, else under `alternative`; null when neither is present.
const json* member(const json& object, const char* name, const char* alternative) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() && alternative != nullptr) found = object.find(alternative);
    return found == object.end() ? nullptr : &*found;
}

const std::string* arn_of(const json& record) {
    const json* arn = member(record, "arn", "Arn");
    return arn != nullptr && arn->is_string() ? &arn->get_ref<const std::string&>() : nullptr;
}
const std::string* arn_of(const models::iam::Role& role) { return &role.arn; }

// A group's member list: "users", else "Users", else "members" when that is a list.
const json* group_members(const json& group) {
    const json* list = member(group, "users", "Users");
    if (list == nullptr || !list->is_array()) {
        const json* members = member(group, "members", nullptr);
        if (members != nullptr && members->is_array()) return members;
    }
    return list;
}

HeldPolicy attached(std::string arn) {
    return HeldPolicy{HeldPolicy::Kind::Attached, std::move(arn), {}};
}
HeldPolicy inline_policy(std::string_view prefix, const std::string& name,
                         const std::string& text) {
    return HeldPolicy{HeldPolicy::Kind::Inline,
                      {},
                      PolicyDocument::compiled(std::string(prefix) + "/" + name, text)};
}
HeldPolicy invalid(const char* message) {
    return HeldPolicy{HeldPolicy::Kind::Invalid, message, {}};
}

// The attached, then the inline policies of a user or group record, up to the first malformed
// one; inline sources are `prefix`, "/" and the policy name.
std::vector<HeldPolicy> held_by(const json& entity, std::string_view prefix) {
    std::vector<HeldPolicy> out;
    const json* attachments = member(entity, "attached", "AttachedPolicies");
    if (attachments != nullptr && attachments->is_array()) {
        for (const json& entry : *attachments) {
            const json* arn = entry.is_object() ? member(entry, "PolicyArn", nullptr) : &entry;
            if (arn == nullptr || !arn->is_string()) {
                out.push_back(invalid("Invalid attached policy record"));
                return out;
            }
            out.push_back(attached(arn->get<std::string>()));
        }
    }
    const json* inline_policies = member(entity, "inline", "InlinePolicies");
    if (inline_policies != nullptr && inline_policies->is_object()) {
        for (const auto& [name, text] : inline_policies->items()) {
            if (!text.is_string()) {
                out.push_back(invalid("Invalid inline policy record"));
                return out;
            }
            out.push_back(inline_policy(prefix, name, text.get_ref<const std::string&>()));
        }
    }
    return out;
}

IndexedRole read_entity(const std::string& key,
                        const std::shared_ptr<const models::iam::Role>& role, bool) {
    IndexedRole out;
    out.key = key;
    for (const auto& arn : role->attached) out.held.push_back(attached(arn));
    for (const auto& [name, text] : role->inline_policies) {
        out.held.push_back(inline_policy(role->arn, name, text));
    }
    out.record = role;
    return out;
}

IndexedRecord read_entity(const std::string& key, const std::shared_ptr<const json>& record,
                          bool user) {
    IndexedRecord out;
    out.key = key;
    const std::string* arn = arn_of(*record);
    // A group's policies are named after its ARN, or its name when it has none; a user without an
    // ARN is never collected.
    out.held = held_by(*record, arn != nullptr ? std::string_view(*arn) : std::string_view(key));
    if (user) {
        const json* name = member(*record, "name", "UserName");
        if (name != nullptr && name->is_string()) out.user_name = name->get<std::string>();
        const json* groups = member(*record, "groups", "Groups");
        if (groups != nullptr && groups->is_array()) {
            for (const json& group : *groups) {
                if (group.is_string()) out.listed_groups.push_back(group.get<std::string>());
            }
        }
        out.boundary = PrincipalIndex::boundary_of(*record);
    }
    out.record = record;
    return out;
}

}  // namespace

template <class Entry, class Section, class Read>
std::shared_ptr<const PrincipalIndex::Entries<Entry>> PrincipalIndex::carry(
    const Section& section, const std::shared_ptr<const Entries<Entry>>& previous, Read read) {
    const auto same = [](const auto& entry, const auto& kept) {
        return entry.first == kept.first && entry.second == kept.second->record;
    };
    if (previous && previous->size() == section.size() &&
        std::equal(section.begin(), section.end(), previous->begin(), same)) {
        return previous;
    }
    auto entries = std::make_shared<Entries<Entry>>();
    for (const auto& entry : section) {
        std::shared_ptr<const Entry> kept;
        if (previous) {
            const auto found = previous->find(entry.first);
            if (found != previous->end() && same(entry, *found)) kept = found->second;
        }
        if (!kept) kept = std::make_shared<const Entry>(read(entry.first, entry.second));
        entries->emplace_hint(entries->end(), entry.first, std::move(kept));
    }
    return entries;
}

template <class Record, class Section>
std::shared_ptr<const PrincipalIndex::Part<Record>> PrincipalIndex::part(
    const Section& section, const std::shared_ptr<const Part<Record>>& previous, bool users) {
    auto entries = carry<IndexedEntity<Record>>(
        section, previous ? previous->entries : nullptr,
        [&](const std::string& key, const std::shared_ptr<const Record>& record) {
            return read_entity(key, record, users);
        });
    if (previous && previous->entries == entries) return previous;
    auto out = std::make_shared<Part<Record>>();
    for (const auto& [key, entity] : *entries) {
        // Walking in key order, the first entity to claim an ARN keeps it.
        if (const std::string* arn = arn_of(*entity->record)) {
            out->by_arn.emplace(std::string_view(*arn), entity.get());
        }
    }
    out->entries = std::move(entries);
    return out;
}

std::shared_ptr<const PrincipalIndex> PrincipalIndex::build(const catalog::IamState& state,
                                                            const PrincipalIndex* previous) {
    auto index = std::make_shared<PrincipalIndex>();
    index->roles_ =
        part<models::iam::Role>(state.roles, previous ? previous->roles_ : nullptr, false);
    index->users_ = part<json>(state.users, previous ? previous->users_ : nullptr, true);
    index->groups_ = part<json>(state.groups, previous ? previous->groups_ : nullptr, false);
    index->managed_ = carry<ManagedEntry>(
        state.policies, previous ? previous->managed_ : nullptr,
        [](const std::string&, const std::shared_ptr<const models::iam::ManagedPolicy>& policy) {
            return ManagedEntry{policy, PolicyDocument::compiled(policy->arn, policy->document)};
        });

    if (previous && previous->groups_ == index->groups_) {
        index->listing_ = previous->listing_;
        return index;
    }
    auto listing = std::make_shared<std::map<std::string, std::vector<std::string>, std::less<>>>();
    for (const auto& [name, group] : *index->groups_->entries) {
        const json* members = group_members(*group->record);
        if (members == nullptr || !members->is_array()) continue;
        for (const json& user : *members) {
            if (!user.is_string()) continue;
            auto& groups = (*listing)[user.get<std::string>()];
            // Groups come in name order; a name listed twice counts once.
            if (groups.empty() || groups.back() != name) groups.push_back(name);
        }
    }
    index->listing_ = std::move(listing);
    return index;
}

const IndexedRole* PrincipalIndex::role_by_arn(std::string_view arn) const {
    const auto found = roles_->by_arn.find(arn);
    return found == roles_->by_arn.end() ? nullptr : found->second;
}

const IndexedRecord* PrincipalIndex::user_by_arn(std::string_view arn) const {
    const auto found = users_->by_arn.find(arn);
    return found == users_->by_arn.end() ? nullptr : found->second;
}

const IndexedRecord* PrincipalIndex::group_by_arn(std::string_view arn) const {
    const auto found = groups_->by_arn.find(arn);
    return found == groups_->by_arn.end() ? nullptr : found->second;
}

const IndexedRecord* PrincipalIndex::group(std::string_view name) const {
    const auto found = groups_->entries->find(name);
    return found == groups_->entries->end() ? nullptr : found->second.get();
}

const std::vector<std::string>& PrincipalIndex::groups_listing(std::string_view user_name) const {
    const auto found = listing_->find(user_name);
    return found == listing_->end() ? no_groups : found->second;
}

const PolicyDocument* PrincipalIndex::managed(std::string_view arn) const {
    const auto found = managed_->find(arn);
    return found == managed_->end() ? nullptr : &found->second->policy;
}

std::optional<std::string> PrincipalIndex::boundary_of(const json& owner) {
    const json* boundary = member(owner, "permissions_boundary", "PermissionsBoundary");
    if (boundary != nullptr && boundary->is_object()) {
        boundary = member(*boundary, "PermissionsBoundaryArn", nullptr);
    }
    if (boundary == nullptr || !boundary->is_string()) return std::nullopt;
    return boundary->get<std::string>();
}

}  // namespace quoravin::services::iam::evaluation::principal
