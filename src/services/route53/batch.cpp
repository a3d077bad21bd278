/*
 * Applies a batch of Route 53 changes to a zone's record sets and returns the new, sorted list, or
 * throws without touching the caller's list. The form of every change is checked first, and then
 * the changes run in order against a working copy, so a later change sees the effect of earlier
 * ones. Messages from failing changes are collected and thrown together. The sorted result is
 * built only when there are none.
 */
#include "services/route53/batch.hpp"

#include <algorithm>

#include "services/route53/records.hpp"

namespace quoravin::services::route53::batch {
namespace {

using models::route53::action_text;
using models::route53::ChangeAction;

// Identity leaves out TTL and values, so two record sets can share an identity and still differ
// under ==. Delete relies on that difference.
bool same_identity(const RecordSet& a, const RecordSet& b) {
    return a.name == b.name && a.kind == b.kind && a.set_identifier == b.set_identifier;
}

// A record needs either an alias or both TTL and values. An alias with only a TTL is reported as
// "both", and a TTL without values or alias as "none".
std::optional<std::string> presence(const Change& change) {
    const auto& record = change.record;
    const bool complete = record.ttl.has_value() && !record.values.empty();
    const char* found = nullptr;
    if (record.alias) {
        if (record.ttl.has_value() || !record.values.empty()) found = "both";
    } else if (!complete) {
        found = "none";
    }
    if (found == nullptr) return std::nullopt;
    return "Expected exactly one of [AliasTarget, all of [TTL, and ResourceRecords]], but found " +
           std::string(found) +
           " in Change with [Action=" + std::string(action_text(change.action)) +
           ", Name=" + record.name.text() + ", Type=" + record.kind.text() +
           ", SetIdentifier=" + record.set_identifier.value_or("null") + "]";
}

// The message of one change against the working list, which it changes only when it passes.
std::optional<std::string> step(const DnsName& zone, std::vector<RecordSet>& working,
                                const Change& change, const std::set<std::string>& served) {
    const auto& record = change.record;
    if (!record.name.within(zone)) {
        return "RRSet with DNS name " + record.name.text() + " is not permitted in zone " +
               zone.text();
    }
    // Delete is exempt, so a record set already held under a served name can still be removed.
    if (change.action != ChangeAction::Delete && served.contains(record.name.text())) {
        return "RRSet with DNS name " + record.name.text() +
               " is not permitted because another service of this server answers that host name";
    }
    if (auto broken = records::check_values(record)) return broken;
    const auto same = [&](const RecordSet& each) { return same_identity(each, record); };
    switch (change.action) {
        case ChangeAction::Upsert: {
            // The old record set is left out of a copy before inserting, because insert() does not
            // look for duplicates and would keep both. On a conflict the copy is dropped and the
            // working list still holds the old one.
            std::vector<RecordSet> next;
            next.reserve(working.size() + 1);
            std::copy_if(working.begin(), working.end(), std::back_inserter(next),
                         [&](const RecordSet& each) { return !same(each); });
            if (auto conflict = insert(zone, next, record)) return conflict;
            working = std::move(next);
            return std::nullopt;
        }
        case ChangeAction::Delete: {
            // Only the NS set at the zone's own name is protected; one at a name below it can be
            // deleted.
            if (record.name == zone && record.kind.text() == "NS") {
                return std::string(
                    "A HostedZone must contain at least one NS record for the zone itself.");
            }
            if (record.kind.text() == "SOA") {
                return std::string("A HostedZone must contain exactly one SOA record.");
            }
            const auto found = std::find_if(working.begin(), working.end(), same);
            if (found == working.end()) {
                return "Tried to delete resource record set " + records::descriptor(record) +
                       " but it was not found";
            }
            // The record was found by identity, but deleting also requires TTL, values and the
            // rest to be equal, so a stale request removes nothing.
            if (!(*found == record)) {
                return "Tried to delete resource record set " + records::descriptor(record) +
                       " but the values provided do not match the current values";
            }
            working.erase(found);
            return std::nullopt;
        }
        case ChangeAction::Create: {
            if (std::any_of(working.begin(), working.end(), same)) {
                return "Tried to create resource record set " + records::descriptor(record) +
                       " but it already exists";
            }
            auto next = working;
            if (auto conflict = insert(zone, next, record)) return conflict;
            working = std::move(next);
            return std::nullopt;
        }
    }
    // Each case above returns, so this is reached only for an action outside the three.
    return std::nullopt;
}

}  // namespace

AwsError invalid_input(const std::string& message) {
    return AwsError("InvalidInput", "Invalid request: " + message, 400);
}

// Keeps a CNAME from sharing a name with any other type, whichever of the two comes second. Two
// CNAMEs of one name pass, which leaves room for different set identifiers; callers must rule out
// an equal identity themselves. The list is unchanged when a message is returned.
std::optional<std::string> insert(const DnsName& zone, std::vector<RecordSet>& records,
                                  const RecordSet& record) {
    const bool cname = record.kind.text() == "CNAME";
    for (const auto& each : records) {
        if (each.name != record.name) continue;
        const bool other_cname = each.kind.text() == "CNAME";
        if (!cname && other_cname) {
            return "RRSet of type " + record.kind.text() + " with DNS name " + record.name.text() +
                   " is not permitted because a conflicting RRSet of type CNAME with the same "
                   "DNS name already exists in zone " +
                   zone.text();
        }
        if (cname && !other_cname) {
            return "RRSet of type CNAME with DNS name " + record.name.text() +
                   " is not permitted as it conflicts with other records with the same DNS name "
                   "in zone " +
                   zone.text();
        }
    }
    records.push_back(record);
    return std::nullopt;
}

std::vector<RecordSet> apply(const DnsName& zone, const std::vector<RecordSet>& current,
                             const std::vector<Change>& changes,
                             const std::set<std::string>& served) {
    if (changes.empty()) throw invalid_input("ChangeBatch must contain at least one Change");
    // The whole batch is checked for form before any change runs, and the first malformed one ends
    // the call with InvalidInput.
    for (const auto& change : changes) {
        if (auto broken = presence(change)) throw invalid_input(*broken);
    }
    auto working = current;
    std::vector<std::string> messages;
    // A failed change leaves the working list as it was and the loop goes on. If a Create is
    // refused because its name is served, a later Delete of that record also fails as not found,
    // and both messages are reported as "[first, second]".
    for (const auto& change : changes) {
        if (auto message = step(zone, working, change, served)) {
            messages.push_back(std::move(*message));
        }
    }
    if (!messages.empty()) {
        std::string joined = "[";
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += messages[i];
        }
        throw AwsError("InvalidChangeBatch", joined + "]", 400);
    }
    std::vector<std::pair<records::Key, RecordSet>> keyed;
    keyed.reserve(working.size());
    // std::move here is only a cast; the record is moved from inside emplace_back, after its key
    // has been computed.
    for (auto& record : working) keyed.emplace_back(records::key(record), std::move(record));
    // The keys are computed once beforehand instead of in each comparison. Being stable, the sort
    // keeps record sets with equal keys in their working order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RecordSet> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, record] : keyed) sorted.push_back(std::move(record));
    return sorted;
}

}  // namespace quoravin::services::route53::batch
