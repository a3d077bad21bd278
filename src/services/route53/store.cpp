/*
 * Keeps the hosted zones in a logged book and ties them to the services around them. Writes go
 * through transact and consistent reads through view, both of them commits on the same state,
 * while DNS lookups read the published snapshot without a commit. Links to other services sit
 * behind a lock of their own, links_, and are copied out before use, so a callback never runs
 * while it is held. Zone, record set, health check and lookup operations live in separate objects
 * that are built on this one.
 */
#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <utility>

#include "services/route53/batch.hpp"
#include "services/route53/health.hpp"
#include "services/route53/health_checks.hpp"
#include "services/route53/lookups.hpp"
#include "services/route53/record_sets.hpp"
#include "services/route53/records.hpp"
#include "services/route53/zone_operations.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::services::route53::zones {
namespace {

using models::route53::AliasTarget;
using models::route53::RecordType;

std::size_t document_frame() { return 64; }

// A name as a Host header gives it: without the root's dot.
std::string_view without_root(std::string_view name) {
    // Takes off one dot at most: "a.b." becomes "a.b", and "a.b" stays as it is.
    if (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

// The name, TTL, weight and set identifier do not cross over. Target health is copied just for an
// alias, since the set keeps that flag inside its alias.
invocation::PublicRecord public_record(const RecordSet& record) {
    invocation::PublicRecord found{record.kind.text(), record.values, std::nullopt};
    if (record.alias) {
        found.alias = invocation::PublicRecord::Alias{record.alias->hosted_zone_id,
                                                      record.alias->dns_name.text()};
        found.policy.evaluate_target_health = record.alias->evaluate_target_health;
    }
    found.policy.failover = record.failover;
    found.policy.health_check_id = record.health_check_id;
    return found;
}

// Reverses public_record as far as that type reaches; the name and TTL keep their defaults, so the
// result is fit for choosing among sets but not for storing.
RecordSet record_of(const invocation::PublicRecord& found) {
    RecordSet record;
    record.kind = RecordType::stored(found.type);
    record.values = found.values;
    if (found.alias) {
        record.alias = AliasTarget{found.alias->hosted_zone_id,
                                   models::route53::DnsName::stored(found.alias->dns_name),
                                   found.policy.evaluate_target_health};
    }
    record.failover = found.policy.failover;
    record.health_check_id = found.policy.health_check_id;
    return record;
}

// The lookup holds a reference to the state, so the caller must keep the snapshot alive for as
// long as the lookup is used.
health::CheckLookup checks_in(const ZoneState& state) {
    return [&state](const std::string& id) { return state.checks.find(id); };
}

}  // namespace

AwsError no_such_zone(const ZoneId& id) {
    return AwsError("NoSuchHostedZone", "No hosted zone found with ID: " + id.text(), 404);
}

AwsError no_such_change(const ChangeId& id) {
    return AwsError("NoSuchChange",
                    "A change with the specified change ID " + id.text() + " does not exist.", 404);
}

// Callers must pass at least one zone beyond the page, where there is one, or no next page is
// reported. Three zones with size 2 give a page of two and the third as `next`.
ZonePage zone_page(std::vector<HostedZone> zones, std::size_t size) {
    ZonePage page;
    if (zones.size() > size) {
        // Copied before the resize, which drops it from the list.
        page.next = zones[size];
        zones.resize(size);
    }
    page.zones = std::move(zones);
    return page;
}

bool by_name_after(const HostedZone& zone, const std::vector<std::string>& start,
                   const std::optional<ZoneId>& start_id) {
    const auto labels = zone.name.labels();
    if (!start_id) return labels >= start;
    return std::tie(labels, zone.id) >= std::tie(start, *start_id);
}

HostedZones::HostedZones(std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
                         std::string name_space)
    : HostedZones(std::move(clock), std::move(ids), std::move(name_space), Book()) {}

// The shelf is taken from the book before the book is moved into state_, and the clock is copied
// before it is moved. Members are initialised in the order the class declares them, so reordering
// them there could read from a moved-out argument.
HostedZones::HostedZones(std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
                         std::string name_space, Book book)
    : LoggedLifecycle(state_),
      clock_(clock),
      ids_(std::move(ids)),
      shelf_(book.shelf()),
      state_(
          std::move(clock), std::move(book),
          engine::LoggedState<Book>::Options{"Route 53", std::move(name_space), document_frame()}),
      zones_(std::make_unique<ZoneOperations>(*this)),
      record_sets_(std::make_unique<RecordSets>(*this)),
      health_checks_(std::make_unique<HealthChecks>(*this)),
      lookups_(std::make_unique<DnsLookups>(*this)) {}

// Defined here, where the types behind the unique_ptr members are complete, as deleting them
// requires.
HostedZones::~HostedZones() = default;

// The source is held weakly, so it must be kept alive elsewhere; once it is gone, alias_source
// returns null. A second call replaces the first source.
HostedZones& HostedZones::with_alias_health(std::weak_ptr<const invocation::AliasHealth> source) {
    std::unique_lock lock(links_);
    alias_health_ = std::move(source);
    return *this;
}

HostedZones& HostedZones::with_monitoring(std::weak_ptr<invocation::HealthMonitoring> cloudwatch) {
    std::unique_lock lock(links_);
    cloudwatch_ = std::move(cloudwatch);
    return *this;
}

// Wraps a claim that looks at the host alone, dropping the target, so that one list serves both
// forms.
HostedZones& HostedZones::refuse_hosts(std::function<bool(std::string_view)> claimed) {
    return refuse_hosts([claimed = std::move(claimed)](std::string_view host, std::string_view) {
        return claimed(host);
    });
}

// Claims add up: each call appends one, and a host is refused when one of them answers for it.
HostedZones& HostedZones::refuse_hosts(
    std::function<bool(std::string_view host, std::string_view target)> claimed) {
    std::unique_lock lock(links_);
    claimed_hosts_.push_back(std::move(claimed));
    return *this;
}

// Returns the names as the batch spells them, root dot included, though the claims see them
// without it. The action of a change is not looked at, so names of deletions are asked about too.
std::set<std::string> HostedZones::served_names(const ChangeBatch& batch) const {
    std::vector<std::function<bool(std::string_view, std::string_view)>> claims;
    {
        // Copied so that the claims run without links_ held and may themselves use the links.
        std::shared_lock lock(links_);
        claims = claimed_hosts_;
    }
    std::set<std::string> served;
    for (const auto& change : batch.changes) {
        const auto& name = change.record.name.text();
        // A Host header names it without the root's dot.
        const auto host = without_root(name);
        const auto& record = change.record;
        // The target is the alias name or a lone CNAME value; for other sets, such as an A record,
        // it stays empty. The views point into the batch, which outlives the loop.
        std::string_view target;
        if (record.alias) {
            target = without_root(record.alias->dns_name.text());
        } else if (record.kind.text() == "CNAME" && record.values.size() == 1) {
            target = without_root(record.values.front());
        }
        if (std::any_of(claims.begin(), claims.end(),
                        [&](const auto& claims_host) { return claims_host(host, target); })) {
            served.insert(name);
        }
    }
    return served;
}

std::shared_ptr<const invocation::AliasHealth> HostedZones::alias_source() const {
    std::shared_lock lock(links_);
    // The returned pointer owns the source, so it stays alive while the caller asks it, even if
    // its owner lets go meanwhile.
    return alias_health_.lock();
}

std::int64_t HostedZones::now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch())
        .count();
}

std::weak_ptr<invocation::HealthMonitoring> HostedZones::monitoring() const {
    std::shared_lock lock(links_);
    return cloudwatch_;
}

HostedZones& HostedZones::with_resolver(std::shared_ptr<const probe::Resolver> resolver) {
    std::unique_lock lock(links_);
    resolver_ = std::move(resolver);
    return *this;
}

// Without a resolver nothing is refused. The pointer is copied so that the check runs off the
// lock.
void HostedZones::refuse_off_host(const nlohmann::json& config) const {
    std::shared_ptr<const probe::Resolver> resolver;
    {
        std::shared_lock lock(links_);
        resolver = resolver_;
    }
    if (resolver) probe::refuse_off_host(config, *resolver);
}

// An exception thrown by `work` abandons the transaction and reaches the caller.
// RecordSets::change_records depends on this to leave the lock, ask for more health verdicts and
// run its batch again.
void HostedZones::transact(const std::function<void(Transaction&)>& work) {
    engine::LoggedState<Book>::Terms terms;
    terms.settle_failures = true;
    state_.commit([&](Book&, Book::Change& change, std::int64_t) { work(change); },
                  engine::Settle::record_or_reads, terms);
}

// Turns a drawn id such as "C-0ab1" into "C0AB1". The loop strips the prefix and dash as often as
// they lead, so "C-C-12" gives "C12".
std::string HostedZones::short_id(std::string_view prefix) const {
    std::string_view drawn;
    const auto text = ids_->resource_id(prefix);
    // The view points into `text`, which must therefore stay alive until the id is built.
    drawn = text;
    const auto lead = std::string(prefix) + "-";
    while (drawn.starts_with(lead)) drawn.remove_prefix(lead.size());
    std::string id = std::string(prefix) + std::string(drawn);
    for (auto& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

// The change joins the caller's transaction, so it is dropped along with the edits if that fails.
// The returned info should be handed out after transact has returned.
ChangeInfo HostedZones::submit(Transaction& txn, const std::optional<std::string>& comment) const {
    ChangeInfo change{ChangeId::parse(short_id("C")), clock_->now(), comment};
    txn.put_change(change);
    return change;
}

// Reads through a commit that edits nothing, so the answer waits until what it saw is durable. The
// state is copied, and later transactions do not alter the snapshot.
Snapshot HostedZones::view() {
    Snapshot seen;
    state_.commit([&](Book&, Book::Change& change,
                      std::int64_t) { seen = std::make_shared<const ZoneState>(change.state()); },
                  engine::Settle::record_or_reads);
    return seen;
}

// Waits for loading to finish, then returns the shelf's snapshot without a commit, which makes it
// cheaper than view for lookups.
Snapshot HostedZones::published() const {
    state_.wait_loaded();
    return shelf_->published();
}

// Tries the whole name, then drops one label at a time: "x.api.alpha.net.", "api.alpha.net.",
// "alpha.net.", "net.". The first suffix that names a public zone decides, even if that zone lacks
// the name: the answer is then an empty list, while nullopt means that no public zone covers it.
std::optional<std::vector<RecordSet>> DnsLookups::public_records(const DnsName& name) const {
    const auto state = zones_.published();
    std::string_view suffix = name.text();
    for (;;) {
        if (const auto* ids = state->public_by_name.find(suffix)) {
            // Of zones of one name the oldest answers (the first in id order among equals).
            const auto age = [&](const std::string& id) {
                const auto* zone = state->zone(id);
                return std::make_pair(zone == nullptr ? 0 : zone->created, id);
            };
            // Relies on public_by_name holding no empty id list, since the result is dereferenced.
            // Z9 created at 100 wins over Z5 created at 101; with equal times Z5 would win.
            const auto oldest =
                std::min_element(ids->begin(), ids->end(),
                                 [&](const auto& a, const auto& b) { return age(a) < age(b); });
            // Looks up the exact name; a wildcard set is not expanded here.
            return state->records_at(*oldest, name.text());
        }
        const auto dot = suffix.find('.');
        if (dot == std::string_view::npos || dot + 1 >= suffix.size()) return std::nullopt;
        suffix.remove_prefix(dot + 1);
    }
}

// The snapshot is kept in a local because the check lookup refers into it. Without an alias source
// each target's health is unknown, not unhealthy.
std::vector<RecordSet> DnsLookups::select_records(std::vector<RecordSet> records) const {
    const auto state = zones_.published();
    const auto source = zones_.alias_source();
    return health::select_records(std::move(records), checks_in(*state),
                                  [&](const std::string& name) -> std::optional<bool> {
                                      if (!source) return std::nullopt;
                                      return source->healthy(name);
                                  });
}

std::optional<std::vector<invocation::PublicRecord>> HostedZones::public_records_checked(
    std::string_view name) const {
    std::optional<DnsName> parsed;
    try {
        parsed = DnsName::parse(name);
    } catch (const AwsError&) {
        // A name that does not parse gets the same answer as one outside every public zone.
        return std::nullopt;
    }
    const auto found = lookups_->public_records(*parsed);
    if (!found) return std::nullopt;
    std::vector<invocation::PublicRecord> records;
    for (const auto& record : *found) records.push_back(public_record(record));
    return records;
}

// Converts to record sets and back, because the health rules work on those.
std::vector<invocation::PublicRecord> HostedZones::select_records(
    const std::vector<invocation::PublicRecord>& records) const {
    std::vector<RecordSet> sets;
    for (const auto& record : records) sets.push_back(record_of(record));
    std::vector<invocation::PublicRecord> chosen;
    for (const auto& record : lookups_->select_records(std::move(sets))) {
        chosen.push_back(public_record(record));
    }
    return chosen;
}

}  // namespace quoravin::services::route53::zones
