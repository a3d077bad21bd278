// The operations on whole hosted zones: their reads and listings, creation with the apex sets
// and name servers, deletion, the comment, VPC associations and tags. Each runs in one transaction of the store.
#include "services/route53/zone_operations.hpp"

#include <algorithm>
#include <optional>

#include "models/aws/idempotency.hpp"

namespace quoravin::services::route53::zones {

namespace {

// The zone's header in the transaction's state; NoSuchHostedZone.
HostedZone header_of(const HostedZones::Transaction& txn, const ZoneId& id) {
    // The result is a copy, so callers may edit it freely, but nothing they change reaches the
    // state until they pass it to put_zone.
    const auto* zone = txn.state().zone(id.text());
    if (zone == nullptr) throw no_such_zone(id);
    return *zone;
}

// The verdict carries its own spaces at both ends, because nothing is put between the region, the
// verdict and the id.
std::string vpc_text(const Vpc& vpc, const ZoneId& id, std::string_view verdict) {
    return "The VPC " + vpc.id + " in " + vpc.region + std::string(verdict) + id.text();
}

}  // namespace

std::size_t ZoneOperations::zone_count() { return zones_.view()->zones.size(); }

HostedZone ZoneOperations::zone(const ZoneId& id) {
    // The view is held in a local for the whole call, since the pointer found below refers into
    // it.
    const auto state = zones_.view();
    const auto* zone = state->zone(id.text());
    if (zone == nullptr) throw no_such_zone(id);
    return state->whole(*zone);
}

ChangeInfo ZoneOperations::change(const ChangeId& id) {
    const auto state = zones_.view();
    const auto* change = state->changes.find(id.text());
    if (change == nullptr) throw no_such_change(id);
    return *change;
}

ZonePage ZoneOperations::zone_page(const std::optional<ZoneId>& marker, std::size_t size) {
    const auto state = zones_.view();
    std::vector<HostedZone> zones;
    // lower_bound needs no exact match: a marker whose zone is gone resumes at the next higher id
    // instead of failing.
    auto at = marker ? state->zones.lower_bound(marker->text()) : state->zones.begin();
    // Collects up to one zone more than the page holds, which is how the page can tell what
    // follows it. With a size of 2 and five zones left, it pushes at counts 0, 1 and 2 and stops
    // at 3.
    for (; at != state->zones.end() && zones.size() <= size; ++at) {
        zones.push_back(state->whole(at->second));
    }
    // The qualifier is needed: inside this class the plain name finds the member, not the free
    // function that cuts the page.
    return zones::zone_page(std::move(zones), size);
}

ZonePage ZoneOperations::zones_by_name(const std::optional<DnsName>& name,
                                    const std::optional<ZoneId>& id, std::size_t size) {
    const auto state = zones_.view();
    // Holds pointers to the zones rather than copies, so `state` must outlive this list. Only the
    // zones that reach the page are built whole.
    std::vector<std::pair<std::vector<std::string>, const HostedZone*>> ordered;
    state->zones.for_each([&](const std::string&, const HostedZone& zone) {
        ordered.emplace_back(zone.name.labels(), &zone);
    });
    // Zones are kept by id, so a listing by name has to sort them all on each call. Labels are
    // compared first and the id breaks ties, giving several zones of one name a fixed order from
    // page to page.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second->id) < std::tie(b.first, b.second->id);
    });
    const auto start = name ? name->labels() : std::vector<std::string>();
    std::vector<HostedZone> zones;
    for (const auto& [labels, zone] : ordered) {
        if (zones.size() > size) break;
        // Without a name nothing is skipped and `id` has no effect; it only refines the start
        // among zones when a name is given.
        if (name && !by_name_after(*zone, start, id)) continue;
        zones.push_back(state->whole(*zone));
    }
    return zones::zone_page(std::move(zones), size);
}

CreatedZone ZoneOperations::create_zone(const NewHostedZone& input) {
    // Refused before the transaction opens, so an invalid request neither reads nor writes the
    // state.
    if (input.is_private && !input.vpc) {
        throw AwsError("InvalidInput", "Invalid request: a private hosted zone requires a VPC",
                       400);
    }
    CreatedZone out;
    zones_.transact([&](HostedZones::Transaction& txn) {
        // A caller reference names one zone for good: using it again is refused, never replayed.
        std::optional<HostedZone> earlier;
        // The search runs in the same transaction that stores the new zone, so no other create can
        // slip in between the check and the write. It visits every zone and keeps the first match.
        txn.state().zones.for_each([&](const std::string&, const HostedZone& zone) {
            if (!earlier && zone.caller_reference == input.caller_reference) earlier = zone;
        });
        // The predicate answers false for whatever zone was found, so even an identical repeat of
        // the request counts as a conflict.
        models::aws::idempotency::replayed(
            earlier ? &*earlier : nullptr, [](const HostedZone&) { return false; },
            AwsError("HostedZoneAlreadyExists",
                     "A hosted zone has already been created with the specified caller reference " +
                         input.caller_reference,
                     409));
        HostedZone zone;
        zone.id = ZoneId::parse(zones_.short_id("Z"));
        zone.name = input.name;
        zone.caller_reference = input.caller_reference;
        zone.comment = input.comment;
        // The presence of a VPC decides this, not the request's own flag: an input with a VPC is
        // stored as private even when is_private is false.
        zone.is_private = input.vpc.has_value();
        if (input.vpc) zone.vpcs.push_back(*input.vpc);
        zone.name_servers = records::name_servers();
        zone.created = clock::millis(zones_.clock().now());
        // Stored while `records` is still empty: the header goes in alone and each record set is
        // put separately below. The records are set on the local zone so that the caller gets them
        // back too.
        txn.put_zone(zone);
        zone.records = records::apex_records(zone.name);
        for (const auto& record : zone.records) txn.put_record(zone.id.text(), record);
        out.change = zones_.submit(txn, std::nullopt);
        out.zone = std::move(zone);
    });
    return out;
}

ChangeInfo ZoneOperations::delete_zone(const ZoneId& id) {
    ChangeInfo out;
    zones_.transact([&](HostedZones::Transaction& txn) {
        const auto zone = header_of(txn, id);
        for (const auto& record : txn.state().records_of(id.text())) {
            // Both the name and the type must match. For example.com, an NS set at sub.example.com
            // or an A set at example.com itself still blocks the deletion.
            const bool apex = record.name == zone.name &&
                              (record.kind.text() == "SOA" || record.kind.text() == "NS");
            if (!apex) {
                throw AwsError("HostedZoneNotEmpty",
                               "The specified hosted zone contains non-required resource record "
                               "sets and so cannot be deleted.",
                               400);
            }
        }
        txn.remove_zone(id.text());
        out = zones_.submit(txn, std::nullopt);
    });
    return out;
}

HostedZone ZoneOperations::update_comment(const ZoneId& id,
                                       const std::optional<std::string>& comment) {
    HostedZone out;
    zones_.transact([&](HostedZones::Transaction& txn) {
        auto zone = header_of(txn, id);
        // An equal comment writes nothing. An absent one differs from any stored text, so passing
        // none clears it. No change is submitted either way.
        if (zone.comment != comment) {
            zone.comment = comment;
            txn.put_zone(zone);
        }
        // The record sets are joined to the edited local header, so the answer already shows the
        // new comment.
        out = txn.state().whole(zone);
    });
    return out;
}

ChangeInfo ZoneOperations::associate_vpc(const ZoneId& id, const Vpc& vpc,
                                      const std::optional<std::string>& comment) {
    ChangeInfo out;
    zones_.transact([&](HostedZones::Transaction& txn) {
        auto zone = header_of(txn, id);
        if (!zone.is_private) {
            throw AwsError("PublicZoneVPCAssociation",
                           "You're trying to associate a VPC with a public hosted zone. Route 53 "
                           "doesn't support that.",
                           400);
        }
        // Works on the copied list; a throw here leaves the stored zone as it was.
        if (std::find(zone.vpcs.begin(), zone.vpcs.end(), vpc) != zone.vpcs.end()) {
            throw AwsError("InvalidVPCId",
                           vpc_text(vpc, id, " is already associated with hosted zone "), 400);
        }
        zone.vpcs.push_back(vpc);
        txn.put_zone(zone);
        out = zones_.submit(txn, comment);
    });
    return out;
}

ChangeInfo ZoneOperations::disassociate_vpc(const ZoneId& id, const Vpc& vpc,
                                         const std::optional<std::string>& comment) {
    ChangeInfo out;
    zones_.transact([&](HostedZones::Transaction& txn) {
        auto zone = header_of(txn, id);
        const auto found = std::find(zone.vpcs.begin(), zone.vpcs.end(), vpc);
        if (found == zone.vpcs.end()) {
            throw AwsError("VPCAssociationNotFound",
                           vpc_text(vpc, id, " is not associated with hosted zone "), 404);
        }
        // Checked after the lookup, so a list of one can only hold the VPC being removed. A VPC
        // that isn't associated gets the 404 even when a single other one is left.
        if (zone.vpcs.size() == 1) {
            throw AwsError("LastVPCAssociation",
                           "The VPC that you're trying to disassociate from the private hosted "
                           "zone is the last VPC that is associated with the hosted zone.",
                           400);
        }
        zone.vpcs.erase(found);
        txn.put_zone(zone);
        out = zones_.submit(txn, comment);
    });
    return out;
}

std::vector<Tag> ZoneOperations::change_tags(const ZoneId& id, const std::vector<Tag>& add,
                                          const std::vector<std::string>& remove) {
    std::vector<Tag> out;
    zones_.transact([&](HostedZones::Transaction& txn) {
        auto zone = header_of(txn, id);
        auto named = [](const auto& keys, const std::string& key) {
            return std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k == key; });
        };
        std::vector<std::string> added;
        for (const auto& tag : add) added.push_back(tag.key);
        std::vector<Tag> tags;
        for (const auto& tag : zone.tags) {
            // Old tags whose keys are being added are dropped here and come back with their new
            // values at the end. A key in both lists therefore ends up added, not removed.
            if (!named(remove, tag.key) && !named(added, tag.key)) tags.push_back(tag);
        }
        tags.insert(tags.end(), add.begin(), add.end());
        // The comparison includes order. With tags a=1, b=2, adding a=1 again gives b=2, a=1,
        // which is written; removing an unknown key leaves the list equal and writes nothing.
        if (tags != zone.tags) {
            zone.tags = tags;
            txn.put_zone(zone);
        }
        out = std::move(tags);
    });
    return out;
}

}  // namespace quoravin::services::route53::zones
