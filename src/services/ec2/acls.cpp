/*
 * Builds network ACLs and their numbered entries and applies changes to them in a region's ledger.
 * Requests to create or replace an entry are first turned into a stored entry by entry_from, which
 * needs no ledger; the rest of the work runs in a callback given to update_mode. Inside it, the
 * ACL is looked up and checks that depend on stored state are made before the first edit, so their
 * refusals leave nothing half changed. An entry is identified by its rule number together with its
 * direction. New and replaced entries go through sorted_with, which puts the list in entry_before
 * order.
 */
#include "services/ec2/acls.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/ec2/errors.hpp"
#include "services/ec2/names.hpp"

namespace quoravin::services::ec2::acls {
namespace {

using ledger::Editor;

constexpr std::int64_t max_port = 65535;
constexpr unsigned max_protocol = 255;

AclEntry allow_all(bool egress) {
    AclEntry entry;
    entry.rule_number = 100;
    entry.protocol = "-1";
    entry.allow = true;
    entry.egress = egress;
    entry.cidr = Cidr{0, 0};
    return entry;
}

// The 32766 in the text is a literal, while entry_from compares with final_rule_number, so the two
// have to change together.
AwsError rule_number_out_of_range(std::int64_t rule_number) {
    return AwsError("InvalidParameterValue",
                    "Invalid value '" + std::to_string(rule_number) +
                        "' for ruleNumber. Must be between 1 and 32766.",
                    400);
}

// The stored protocol of `sent`, or nothing when it is none: names become their numbers, a
// number (one leading "+" allowed) of at most 255 stays as sent.
std::optional<std::string> stored_protocol(std::string_view sent) {
    const std::string lower = models::request::ascii_lower(sent);
    if (lower == "-1" || lower == "all") return "-1";
    if (lower == "tcp") return "6";
    if (lower == "udp") return "17";
    if (lower == "icmp") return "1";
    // Names were matched in lower case, but digits are read from `sent` itself, so the accepted
    // text can be returned unchanged.
    std::string_view digits = sent;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so `value` is at most 255 before the next multiplication and
        // cannot overflow however long the input is. "256" goes 2, 25, 256 and is refused at the
        // last digit.
        if (value > max_protocol) return std::nullopt;
    }
    return std::string(sent);
}

// Turns a missing ACL into the not-found error, so callers can use the result unchecked. The
// reference points at the stored record, so changes must go through Editor::edit.
const NetworkAcl& existing_acl(const Editor& editor, const std::string& acl_id) {
    const NetworkAcl* acl = editor.find<NetworkAcl>(acl_id);
    if (acl == nullptr) throw errors::acl_not_found(acl_id);
    return *acl;
}

// `entry` among `others`, in entry order (the new entry first among equals).
std::vector<AclEntry> sorted_with(AclEntry entry, std::vector<AclEntry> others) {
    std::vector<AclEntry> entries;
    entries.reserve(others.size() + 1);
    // Pushed ahead of the others because the stable sort keeps this order among equals.
    entries.push_back(std::move(entry));
    entries.insert(entries.end(), std::make_move_iterator(others.begin()),
                   std::make_move_iterator(others.end()));
    sort_entries(entries);
    return entries;
}

}  // namespace

// The closing denial of one direction. entry_from refuses its number for new entries and
// delete_entry refuses to remove it, so requests can neither replace nor drop it.
AclEntry final_entry(bool egress) {
    AclEntry entry;
    entry.rule_number = final_rule_number;
    entry.protocol = "-1";
    entry.allow = false;
    entry.egress = egress;
    entry.cidr = Cidr{0, 0};
    return entry;
}

NetworkAcl default_acl(std::string acl_id, std::string vpc_id) {
    NetworkAcl acl;
    acl.id = std::move(acl_id);
    acl.vpc_id = std::move(vpc_id);
    // Already in entry_before order: egress first, and in each direction rule 100 ahead of the
    // final one.
    acl.entries = {allow_all(true), final_entry(true), allow_all(false), final_entry(false)};
    acl.is_default = true;
    return acl;
}

// Egress entries come before ingress ones whatever their numbers, so egress 200 precedes ingress
// 100. Two entries with the same direction and number compare as equal, as the sort requires.
bool entry_before(const AclEntry& a, const AclEntry& b) {
    if (a.egress != b.egress) return a.egress;
    return a.rule_number < b.rule_number;
}

void sort_entries(std::vector<AclEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), entry_before);
}

// The order of the checks decides which error a request with several faults gets: rule number,
// action, protocol, CIDR block, then ports. Callers run it before opening an update, so a
// malformed request is refused even when its ACL does not exist.
AclEntry entry_from(const NewAclEntry& request) {
    // The final rule number itself is excluded, which reserves it for final_entry.
    if (request.rule_number < 1 || request.rule_number >= final_rule_number) {
        throw rule_number_out_of_range(request.rule_number);
    }
    // The action is accepted in any letter case, and the error quotes the lowered form.
    const std::string action = models::request::ascii_lower(request.rule_action);
    if (action != "allow" && action != "deny") {
        throw AwsError("InvalidParameterValue", "Invalid value '" + action + "' for ruleAction.",
                       400);
    }
    auto protocol = stored_protocol(request.protocol);
    if (!protocol) {
        throw AwsError("InvalidParameterValue",
                       "Invalid value '" + request.protocol + "' for protocol.", 400);
    }
    const auto cidr = Cidr::parse(request.cidr_block);
    if (!cidr) throw errors::invalid_cidr("cidrBlock", request.cidr_block);

    AclEntry entry;
    entry.rule_number = request.rule_number;
    entry.allow = action == "allow";
    entry.egress = request.egress;
    entry.cidr = *cidr;
    // Stored protocols 6 and 17 require a port range. For the others a range in the request is
    // neither checked nor stored.
    if (*protocol == "6" || *protocol == "17") {
        if (!request.port_range) throw AwsError::missing_parameter("portRange");
        const auto [from, to] = *request.port_range;
        // Both ends are inclusive, so 443-443 is a valid range of one port and 0-65535 covers them
        // all.
        if (from < 0 || from > to || to > max_port) {
            throw AwsError(
                "InvalidParameterValue",
                "Invalid port range " + std::to_string(from) + "-" + std::to_string(to) + ".", 400);
        }
        entry.port_range = request.port_range;
    }
    // Moved out last, since the port check above still reads it.
    entry.protocol = std::move(*protocol);
    return entry;
}

// Works on its own copy, so the caller's list stays as it was. Both number and direction must
// match: removing ingress 100 leaves egress 100 in place.
std::vector<AclEntry> without_entry(std::vector<AclEntry> entries, std::int64_t rule_number,
                                    bool egress) {
    const auto named = [&](const AclEntry& entry) {
        return entry.rule_number == rule_number && entry.egress == egress;
    };
    if (std::none_of(entries.begin(), entries.end(), named)) {
        throw AwsError("InvalidNetworkAclEntry.NotFound",
                       "The network acl entry identified by " + std::to_string(rule_number) +
                           " does not exist.",
                       400);
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), named), entries.end());
    return entries;
}

// Associations are kept inside their ACL, so finding one by id means walking the ACLs in turn. The
// holder is returned with it because replace_association needs its VPC and id.
FoundAssociation find_association(const ledger::Ec2State& state, std::string_view association_id) {
    for (const auto& stored : state.network_acls) {
        for (const auto& association : stored.second->associations) {
            if (association.id == association_id) return {*stored.second, association};
        }
    }
    throw errors::association_not_found(association_id);
}

// Takes the caller's editor, so the checks and the erase belong to the same update. A default ACL
// is refused as such even when it also has associations.
void delete_acl(Editor& editor, const std::string& acl_id) {
    const NetworkAcl& acl = existing_acl(editor, acl_id);
    if (acl.is_default) {
        throw AwsError("InvalidParameterValue", "cannot delete default network ACL " + acl_id, 400);
    }
    if (!acl.associations.empty()) throw errors::dependency("networkAcl", acl_id);
    editor.erase<NetworkAcl>(acl_id);
}

// The object holds only these two handles. The other methods can be const because what they change
// is the ledger behind the pointer.
NetworkAcls::NetworkAcls(std::shared_ptr<ledger::Ledger> ledger, ids::IdSourceHandle ids)
    : ledger_(std::move(ledger)), ids_(std::move(ids)) {}

NetworkAcl NetworkAcls::create(const Region& region, const std::string& vpc_id,
                               std::vector<Tag> tags) const {
    NetworkAcl acl;
    acl.id = ids_->resource_id("acl");
    acl.vpc_id = vpc_id;
    // A created ACL starts with just the closing denials, so it allows nothing until an entry is
    // added, unlike default_acl.
    acl.entries = {final_entry(false), final_entry(true)};
    acl.tags = std::move(tags);
    return ledger_->update_mode(
        region,
        [&](Editor& editor) {
            if (editor.find<Vpc>(vpc_id) == nullptr) throw errors::vpc_not_found(vpc_id);
            // The id is copied first because `acl` is moved in the same call, and the order in
            // which arguments are initialised is not fixed.
            std::string id = acl.id;
            return editor.insert_new<NetworkAcl>(std::move(id), std::move(acl));
        },
        true);
}

void NetworkAcls::remove(const Region& region, const std::string& acl_id) const {
    ledger_->update_mode(
        region, [&](Editor& editor) { delete_acl(editor, acl_id); }, true);
}

std::string NetworkAcls::replace_association(const Region& region,
                                             const std::string& association_id,
                                             const std::string& acl_id) const {
    std::string new_id = ids_->resource_id("aclassoc");
    return ledger_->update_mode(
        region,
        [&](Editor& editor) {
            // The target ACL is looked up first, so an unknown ACL is reported ahead of an unknown
            // association.
            const std::string target_vpc = existing_acl(editor, acl_id).vpc_id;
            const FoundAssociation found = find_association(editor.state(), association_id);
            if (found.acl.vpc_id != target_vpc) {
                throw AwsError("InvalidParameterValue",
                               "Network ACL " + acl_id + " belongs to a different VPC", 400);
            }
            // The old association leaves its holder before the subnet is added to the target under
            // the new id, so the subnet does not end up with both. When the target is the holder,
            // only the association id changes.
            erase_if(editor.edit<NetworkAcl>(found.acl.id).associations,
                     [&](const AclAssociation& a) { return a.id == association_id; });
            // Edited again when the target is the holder: its removal is already there.
            editor.edit<NetworkAcl>(acl_id).associations.push_back(
                AclAssociation{new_id, found.association.subnet_id});
            return new_id;
        },
        true);
}

void NetworkAcls::create_entry(const Region& region, const NewAclEntry& request) const {
    AclEntry entry = entry_from(request);
    ledger_->update_mode(
        region,
        [&](Editor& editor) {
            const NetworkAcl& acl = existing_acl(editor, request.network_acl_id);
            // The same number in the other direction is no conflict: egress 100 can be added
            // beside ingress 100.
            for (const auto& existing : acl.entries) {
                if (existing.egress == entry.egress && existing.rule_number == entry.rule_number) {
                    throw AwsError("NetworkAclEntryAlreadyExists",
                                   "The network acl entry identified by " +
                                       std::to_string(entry.rule_number) + " already exists.",
                                   400);
                }
            }
            // `entry` is moved away here, so the duplicate check above has to come first. The
            // stored entries are passed as a copy and stay intact until the edit below.
            auto entries = sorted_with(std::move(entry), acl.entries);
            editor.edit<NetworkAcl>(request.network_acl_id).entries = std::move(entries);
        },
        true);
}

void NetworkAcls::replace_entry(const Region& region, const NewAclEntry& request) const {
    AclEntry entry = entry_from(request);
    ledger_->update_mode(
        region,
        [&](Editor& editor) {
            const NetworkAcl& acl = existing_acl(editor, request.network_acl_id);
            // Throws when no entry has this number and direction, so replacing never creates one.
            auto rest = without_entry(acl.entries, entry.rule_number, entry.egress);
            auto entries = sorted_with(std::move(entry), std::move(rest));
            // An equal entry leaves the record as it was, so that no change is published.
            if (entries == acl.entries) return;
            editor.edit<NetworkAcl>(request.network_acl_id).entries = std::move(entries);
        },
        true);
}

void NetworkAcls::delete_entry(const Region& region, const std::string& acl_id,
                               std::int64_t rule_number, bool egress) const {
    // Refused before the ledger is opened, so this error comes even for an unknown ACL. Other
    // numbers outside the range simply match no entry and are reported as not found.
    if (rule_number == final_rule_number) throw rule_number_out_of_range(rule_number);
    ledger_->update_mode(
        region,
        [&](Editor& editor) {
            // Removal keeps the relative order of the remaining entries, so no new sort is needed.
            auto entries = without_entry(existing_acl(editor, acl_id).entries, rule_number, egress);
            editor.edit<NetworkAcl>(acl_id).entries = std::move(entries);
        },
        true);
}

}  // namespace quoravin::services::ec2::acls
