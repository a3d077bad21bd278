/*
 * Security groups are created, listed, changed and deleted here on top of a ledger that holds the
 * state of each region. Reads copy their results out inside a read callback; changes run inside an
 * update callback, where an editor finds, edits, inserts or erases groups. Requests are expanded
 * into rules before the ledger is entered, and the new rule list is computed in full before the
 * group is edited. The free functions hold the decisions on duplicates, missing rules, peers and
 * deletion, so they work on plain values or on an editor supplied by the caller.
 */
#include "services/ec2/security_groups.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "models/error.hpp"
#include "services/ec2/describe.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/filters.hpp"
#include "services/ec2/rules.hpp"

namespace quoravin::services::ec2::security_groups {
namespace {

using ledger::Ec2State;
using ledger::Editor;
using ledger::Kind;
using ledger::Stored;
using ledger::Vpc;

const SecurityGroup& existing_group(const Editor& editor, const std::string& id) {
    const SecurityGroup* group = editor.find<SecurityGroup>(id);
    if (group == nullptr) throw errors::group_not_found(id);
    return *group;
}

// The groups of a whole listing: the selection, then the names, each of which some selected
// group must carry.
std::vector<Stored<SecurityGroup>> selected(const Ec2State& state, const Selection& selection,
                                            const std::vector<std::string>& names) {
    // The callback supplies the refusal for a selected ID that no group has.
    auto groups = filters::select(state.security_groups, selection,
                                  [](const auto& id) { return errors::group_not_found(id); });
    if (names.empty()) return groups;
    const auto named = [&](const std::string& name) {
        // The predicate keeps a reference to the name, which is valid because it points into the
        // caller's list for the whole search.
        return [&name](const Stored<SecurityGroup>& g) { return g->name == name; };
    };
    // Names are checked against the groups left by the selection, before any are dropped. If a
    // filter leaves only the group "web", asking for "web" and "db" is refused for "db", even when
    // a group "db" exists in the region.
    for (const auto& name : names) {
        if (std::none_of(groups.begin(), groups.end(), named(name)))
            throw errors::group_not_found(name);
    }
    // A group stays if it carries any one of the names, so groups of the same name in different
    // VPCs are all kept.
    std::erase_if(groups, [&](const Stored<SecurityGroup>& g) {
        return std::find(names.begin(), names.end(), g->name) == names.end();
    });
    return groups;
}

// The groups whose rules a "group-id" filter of plain IDs (or one trailing "*") can hold, in ID
// order; nothing when no filter narrows that way.
std::optional<std::vector<const SecurityGroup*>> narrowed(const Ec2State& state,
                                                          const Selection& selection) {
    // The IDs of this selection are rule IDs, and describe_rules must search every group to tell
    // whether each one exists.
    if (!selection.ids.empty()) return std::nullopt;
    const auto& wanted = selection.filters;
    // An unknown filter name takes the full path, where keep_matching receives it even if there
    // are no rules. On the narrowed path filters are looked at only per rule, so a selection
    // without rules would pass over the name unnoticed.
    const bool all_known = std::all_of(wanted.begin(), wanted.end(), [](const auto& f) {
        return filters::known<GroupRule>(f.name);
    });
    if (!all_known) return std::nullopt;
    for (const auto& filter : wanted) {
        if (filter.name != "group-id") continue;
        const auto values = describe::literals(filter);
        // A filter whose values cannot be taken literally does not narrow, but a later "group-id"
        // filter still may. The first usable one decides, and the caller applies all the filters
        // to each rule anyway.
        if (!values) continue;
        std::vector<const SecurityGroup*> groups;
        const auto& map = state.security_groups;
        for (const auto& value : *values) {
            if (!value.prefix) {
                const auto* stored = map.find(value.text);
                // A value that names no group adds nothing. The result may therefore be an empty
                // list, which means no rules can match and differs from nullopt, which asks for
                // the full walk.
                if (stored != nullptr) groups.push_back(stored->get());
                continue;
            }
            // Keys are in order, so those sharing a prefix stand together. With the text "sg-1"
            // the walk starts at the first key not below it, passes "sg-1" and "sg-12", and stops
            // at "sg-2".
            for (auto it = map.lower_bound(value.text); it != map.end() && value.matches(it->first);
                 ++it) {
                groups.push_back(it->second.get());
            }
        }
        // Values come in the order of the filter and may overlap: "sg-12" and the prefix "sg-1"
        // both yield sg-12. Sorting puts the two equal pointers side by side, which unique needs
        // in order to drop one; otherwise its rules would be listed twice.
        std::sort(groups.begin(), groups.end(),
                  [](const SecurityGroup* a, const SecurityGroup* b) { return a->id < b->id; });
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        return groups;
    }
    return std::nullopt;
}

}  // namespace

GroupRule allow_all_egress(std::string rule_id, std::string_view group_id) {
    GroupRule rule;
    rule.rule_id = std::move(rule_id);
    rule.group_id = std::string(group_id);
    rule.egress = true;
    rule.ip_protocol = "-1";
    rule.peer.target = models::ec2::cidr::Cidr{0, 0};
    return rule;
}

SecurityGroup default_group_with_id(const ids::IdSource& ids, std::string group_id,
                                    std::string_view vpc_id) {
    GroupRule ingress;
    ingress.rule_id = ids.resource_id("sgr");
    // The group ID is copied into both rules first, because it is moved into the group further
    // down and is not usable after that.
    ingress.group_id = group_id;
    ingress.ip_protocol = "-1";
    // The group is its own peer here, so its members may reach each other. This is the
    // self-reference that in_use disregards.
    ingress.peer.target = group_id;
    GroupRule egress = allow_all_egress(ids.resource_id("sgr"), group_id);

    SecurityGroup group;
    group.id = std::move(group_id);
    group.name = "default";
    group.description = "default VPC security group";
    group.vpc_id = std::string(vpc_id);
    group.rules.push_back(std::move(ingress));
    group.rules.push_back(std::move(egress));
    return group;
}

// The current rules are taken by value, so a refusal halfway leaves the caller's list as it was.
std::vector<GroupRule> merge(std::vector<GroupRule> current, const std::vector<GroupRule>& added) {
    current.reserve(current.size() + added.size());
    for (const auto& rule : added) {
        // The search covers the rules added so far as well as the old ones, so a request that
        // repeats a permission is refused at the second copy even if the group was empty.
        const bool held = std::any_of(current.begin(), current.end(), [&](const GroupRule& r) {
            return GroupRule::same_permission(r, rule);
        });
        if (held) {
            throw AwsError("InvalidPermission.Duplicate",
                           "the specified rule \"" + rules::describe(rule) + "\" already exists",
                           400);
        }
        current.push_back(rule);
    }
    return current;
}

// Each match is erased before the next rule is looked up. Removing the same permission twice in
// one request therefore fails at the second, unless the group holds two matching rules. As in
// merge, the work is done on a copy.
std::vector<GroupRule> subtract(std::vector<GroupRule> current,
                                const std::vector<GroupRule>& removed) {
    for (const auto& rule : removed) {
        const auto it = std::find_if(current.begin(), current.end(), [&](const GroupRule& r) {
            return GroupRule::same_permission(r, rule);
        });
        if (it == current.end()) {
            throw AwsError("InvalidPermission.NotFound",
                           "The specified rule does not exist in this security group: " +
                               rules::describe(rule),
                           400);
        }
        current.erase(it);
    }
    return current;
}

// A group is held by live instances or by a rule in another group that names it as peer. If only
// sg-a refers to sg-a the answer is false; once sg-b refers to it too, it is true. The answer is
// only as current as the indexes in the state.
bool in_use(const Ec2State& state, const std::string& group_id) {
    const auto& indexes = state.indexes;
    if (indexes.live_instances_per_group.contains(group_id)) return true;
    const auto it = indexes.rules_by_referenced_group.find(group_id);
    if (it == indexes.rules_by_referenced_group.end()) return false;
    // Its own rules (the default group's self-reference) do not hold it.
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const auto& holder) { return holder.first != group_id; });
}

// CIDR peers have no group ID and are skipped. A group may name itself, since it is looked up
// among the existing groups like any other.
void check_peers(const Ec2State& state, const std::vector<GroupRule>& rules) {
    for (const auto& rule : rules) {
        const std::string* peer = rule.peer.group_id();
        if (peer != nullptr && !state.security_groups.contains(*peer))
            throw errors::group_not_found(*peer);
    }
}

void delete_group(Editor& editor, const std::string& group_id) {
    const SecurityGroup& group = existing_group(editor, group_id);
    if (group.name == "default") {
        throw AwsError("CannotDelete",
                       "the specified group: \"" + group_id +
                           "\" name: \"default\" cannot be deleted by a user",
                       400);
    }
    // in_use reads the indexes straight from the state, so the editor is asked for them first. The
    // result is not needed here, but the call must stay ahead of the check.
    editor.indexes();
    if (in_use(editor.state(), group_id)) {
        throw AwsError("DependencyViolation", "resource " + group_id + " has a dependent object",
                       400);
    }
    editor.erase<SecurityGroup>(group_id);
}

SecurityGroups::SecurityGroups(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids)
    : ledger_(std::move(ledger)), ids_(std::move(ids)) {}

SecurityGroup SecurityGroups::create(const Region& region, NewSecurityGroup request) const {
    // This also guards the dereference of the VPC ID further down. The checks that need no stored
    // state come first, so a request refused here draws no IDs and does not enter the ledger.
    if (!request.vpc_id) throw AwsError("VPCIdNotSpecified", "No default VPC for this user", 400);
    if (request.name == "default") {
        throw AwsError("InvalidParameterValue", "Cannot use reserved security group name: default",
                       400);
    }
    if (request.name.starts_with("sg-")) {
        throw AwsError("InvalidParameterValue", "Group names may not be in the format sg-*.", 400);
    }
    // The ID is used three times: in the egress rule, in the group, and as the key of the
    // insertion. Only the last use may move it.
    std::string id = ids_->resource_id("sg");
    std::string rule_id = ids_->resource_id("sgr");
    SecurityGroup group;
    group.rules.push_back(allow_all_egress(std::move(rule_id), id));
    group.id = id;
    group.name = std::move(request.name);
    group.description = std::move(request.description);
    group.vpc_id = std::move(*request.vpc_id);
    group.tags = std::move(request.tags);
    return ledger_->update_mode(
        region,
        [&](Editor& editor) {
            if (editor.find<Vpc>(group.vpc_id) == nullptr)
                throw errors::vpc_not_found(group.vpc_id);
            // The index gives the keys of the groups in this VPC, so names are compared only
            // there. Two VPCs may each have a group "web", but one VPC may not have two.
            const auto& by_vpc =
                editor.indexes().by_vpc[static_cast<std::size_t>(Kind::security_group)];
            if (const auto in_vpc = by_vpc.find(group.vpc_id); in_vpc != by_vpc.end()) {
                for (const auto& key : in_vpc->second) {
                    const SecurityGroup* other = editor.find<SecurityGroup>(key);
                    // A key without a group behind it is passed over.
                    if (other != nullptr && other->name == group.name) {
                        throw AwsError("InvalidGroup.Duplicate",
                                       "The security group '" + group.name +
                                           "' already exists for VPC '" + group.vpc_id + "'",
                                       400);
                    }
                }
            }
            return editor.insert_new<SecurityGroup>(std::move(id), group);
        },
        true);
}

std::vector<SecurityGroup> SecurityGroups::describe(const Region& region,
                                                    const Selection& selection,
                                                    const std::vector<std::string>& names) const {
    return ledger_->read(region, [&](const Ec2State& state) {
        std::vector<SecurityGroup> out;
        // Groups are copied while the read callback runs, so the result does not depend on the
        // state afterwards.
        for (const auto& group : selected(state, selection, names)) out.push_back(*group);
        return out;
    });
}

Page<SecurityGroup> SecurityGroups::page(const Region& region, const Selection& selection,
                                         const std::vector<std::string>& names,
                                         const PageRequest& request) const {
    return ledger_->read(region, [&](const Ec2State& state) {
        Page<SecurityGroup> page;
        if (!names.empty()) {
            // Whether a name is missing is known only from the whole listing.
            const auto cut = request.slice(selected(state, selection, names));
            for (const auto& group : cut.items) page.items.push_back(*group);
            page.next_token = cut.next_token;
            return page;
        }
        auto stored = describe::page<SecurityGroup>(state, selection, request);
        for (const auto& group : stored.items) page.items.push_back(*group);
        page.next_token = std::move(stored.next_token);
        return page;
    });
}

std::vector<GroupRule> SecurityGroups::describe_rules(const Region& region,
                                                      const Selection& selection) const {
    return ledger_->read(region, [&](const Ec2State& state) {
        std::vector<GroupRule> out;
        if (const auto groups = narrowed(state, selection)) {
            for (const SecurityGroup* group : *groups) {
                for (const auto& rule : group->rules) {
                    // Every filter is tested, including the one that chose the groups, because
                    // narrowing used only one of them.
                    if (filters::passes(rule, selection.filters)) out.push_back(rule);
                }
            }
            return out;
        }
        std::vector<GroupRule> all;
        for (const auto& entry : state.security_groups) {
            all.insert(all.end(), entry.second->rules.begin(), entry.second->rules.end());
        }
        // IDs are looked up among all rules before the filters run. A rule that exists but fails a
        // filter is thus left out silently, while an ID that no rule has is refused.
        for (const auto& id : selection.ids) {
            const bool held = std::any_of(
                all.begin(), all.end(), [&](const GroupRule& rule) { return rule.rule_id == id; });
            if (!held) throw errors::rule_not_found(id);
        }
        // Without this guard an empty ID list would match no rule and erase them all, although it
        // means no restriction.
        if (!selection.ids.empty()) {
            std::erase_if(all, [&](const GroupRule& rule) {
                return std::find(selection.ids.begin(), selection.ids.end(), rule.rule_id) ==
                       selection.ids.end();
            });
        }
        return filters::keep_matching(all, selection.filters);
    });
}

std::vector<GroupRule> SecurityGroups::authorize(const Region& region, const std::string& group_id,
                                                 bool egress,
                                                 const std::vector<Permission>& permissions) const {
    auto added = rules::expand(group_id, egress, permissions);
    // IDs are given before the update, so the rules that merge copies into the group carry the
    // same IDs as the list returned to the caller.
    for (auto& rule : added) rule.rule_id = ids_->resource_id("sgr");
    ledger_->update_mode(
        region,
        [&](Editor& editor) {
            const SecurityGroup& group = existing_group(editor, group_id);
            // The target group is looked up first, so when both it and a peer are missing, the
            // refusal names the target.
            check_peers(editor.state(), added);
            // The merge works on a copy and may throw, so it finishes before edit is called. A
            // duplicate as the last of several rules then adds none of them.
            auto merged = merge(group.rules, added);
            editor.edit<SecurityGroup>(group_id).rules = std::move(merged);
        },
        true);
    return added;
}

void SecurityGroups::revoke(const Region& region, const std::string& group_id, bool egress,
                            const std::vector<Permission>& permissions) const {
    // Passing through the same expansion as authorize puts both sides in the same stored form, so
    // a rule added as "tcp" can be revoked as "6". No IDs are drawn, and peers are not looked up:
    // a peer that does not exist shows up as a rule that is not found.
    const auto removed = rules::expand(group_id, egress, permissions);
    ledger_->update_mode(
        region,
        [&](Editor& editor) {
            const SecurityGroup& group = existing_group(editor, group_id);
            auto remaining = subtract(group.rules, removed);
            editor.edit<SecurityGroup>(group_id).rules = std::move(remaining);
        },
        true);
}

void SecurityGroups::remove(const Region& region, const std::string& group_id) const {
    // The checks and the erasure run in one callback on one editor, so the decision is made on the
    // same state that is changed.
    ledger_->update_mode(
        region, [&](Editor& editor) { delete_group(editor, group_id); }, true);
}

}  // namespace quoravin::services::ec2::security_groups
