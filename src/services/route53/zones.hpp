// HostedZones: the Route 53 service object of the account. It keeps the hosted zones, their
// record sets, the change history, health checks and queued metric work durable on the
// logged-state engine ("route53"), runs the transactions that record at most one change each,
// and hands out the components that work on one area each (zones, record sets, health checks,
// in-process lookups); it answers the public zones' records to the other services in process
// from the snapshot the last change published, without waiting for the state lock. Built once at
// assembly and shared; safe for concurrent calls. Its lock comes before the alias-health source's
// and CloudWatch's, which it never holds while asking them.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/route53/records.hpp"
#include "models/tag.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/logged_lifecycle.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/alias_health.hpp"
#include "services/invocation/health_monitoring.hpp"
#include "services/invocation/public_records.hpp"
#include "services/route53/book.hpp"
#include "services/route53/checks.hpp"
#include "services/route53/probe.hpp"

namespace quoravin::services::route53::zones {

using models::route53::ChangeBatch;
using models::route53::ChangeId;
using models::route53::CreatedZone;
using models::route53::DnsName;
using models::route53::NewHostedZone;
using models::route53::RecordPage;
using models::route53::RecordStart;
using models::route53::Vpc;
using models::route53::ZoneId;
using models::route53::ZonePage;
using models::tag::Tag;

// "NoSuchHostedZone" (404) "No hosted zone found with ID: <id>".
AwsError no_such_zone(const ZoneId& id);
// "NoSuchChange" (404) "A change with the specified change ID <id> does not exist.".
AwsError no_such_change(const ChangeId& id);

// The first `size` zones of the list and the one after them.
ZonePage zone_page(std::vector<HostedZone> zones, std::size_t size);
// Whether the zone lies at or after (start labels, start id) in a listing by name.
bool by_name_after(const HostedZone& zone, const std::vector<std::string>& start,
                   const std::optional<ZoneId>& start_id);

class DnsLookups;
class HealthChecks;
class RecordSets;
class ZoneOperations;

class HostedZones final : public engine::LoggedLifecycle<Book>, public invocation::PublicRecords {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/route53").
    HostedZones(std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
                std::string name_space);
    ~HostedZones() override;

    // The stored zones start and stop as LoggedLifecycle says; a document that does not read is
    // refused by the book.

    // The balancers' verdicts on alias targets, held weakly (a source that is gone is none).
    HostedZones& with_alias_health(std::weak_ptr<const invocation::AliasHealth> source);
    // CloudWatch, for the alarms of alarm-based checks, held weakly.
    HostedZones& with_monitoring(std::weak_ptr<invocation::HealthMonitoring> cloudwatch);
    // The CloudWatch service attached (expired when none is).
    std::weak_ptr<invocation::HealthMonitoring> monitoring() const;
    // Adds a test of the host names that another service already answers (a bucket's, say): no
    // record set may be created at one. Called during assembly only.
    HostedZones& refuse_hosts(std::function<bool(std::string_view)> claimed);
    // The same with the record's target as well (a CNAME's one value or an alias's name, without
    // the root's dot; empty for any other set), for a service whose names may be pointed at its
    // own targets. Called during assembly only.
    HostedZones& refuse_hosts(
        std::function<bool(std::string_view host, std::string_view target)> claimed);
    // The names of endpoint checks without IPAddress are resolved through it when a check is
    // made or updated: one that resolves off this host is refused. None: not resolved.
    HostedZones& with_resolver(std::shared_ptr<const probe::Resolver> resolver);

    // --- The transaction every operation runs in.
    using Transaction = Book::Change;
    // Runs `work` on the live state in one change, which is rolled back when it throws, and
    // returns once the change (or, when it wrote nothing, what it read) is durable. Throws the
    // work's AwsError or the log's.
    void transact(const std::function<void(Transaction&)>& work);
    // Records a new change ("C" + 17 upper hex) stamped with the clock's time in the transaction.
    ChangeInfo submit(Transaction& txn, const std::optional<std::string>& comment) const;
    // The prefix and 17 upper-case hexadecimal digits, from the identifier source.
    std::string short_id(std::string_view prefix) const;

    // The clock's time in whole seconds since the Unix epoch.
    std::int64_t now_seconds() const;
    // The clock the service was built with.
    const clock::Clock& clock() const { return *clock_; }
    // The identifier source the service was built with.
    const ids::IdSourceHandle& ids() const { return ids_; }
    // The state as a read that waits for what it saw; for operations that list or filter.
    Snapshot view();

    // --- What the components share of the links set at assembly.
    // The alias-health source attached, when it still exists.
    std::shared_ptr<const invocation::AliasHealth> alias_source() const;
    // The names of the batch's changes that another service answers.
    std::set<std::string> served_names(const ChangeBatch& batch) const;
    // probe::refuse_off_host through the resolver attached; nothing without one.
    void refuse_off_host(const nlohmann::json& config) const;

    // --- The components, one per area.
    // Hosted zones as whole objects: reads, creation, deletion, comment, VPCs, tags.
    ZoneOperations& zones() const { return *zones_; }
    // Record set pages and change batches.
    RecordSets& record_sets() const { return *record_sets_; }
    // Health checks: the API's operations and the probe tick's calls.
    HealthChecks& health_checks() const { return *health_checks_; }
    // The public zones' answers in process, from the published snapshot.
    DnsLookups& lookups() const { return *lookups_; }

    // invocation::PublicRecords, for the balancers.
    std::optional<std::vector<invocation::PublicRecord>> public_records_checked(
        std::string_view name) const override;
    std::vector<invocation::PublicRecord> select_records(
        const std::vector<invocation::PublicRecord>& records) const override;
    std::optional<std::uint64_t> generation() const override { return shelf_->generation.load(); }

    // The state the last change published, once the stored state is loaded: before, nothing of
    // it is published, so every reader (the API's, the DNS listener's, the balancers', the
    // probes') waits for the load as a transaction does and never takes the empty state for "no
    // such zone". Throws "ServiceUnavailable" past the load's bound, or the load's failure.
    Snapshot published() const;

  private:
    HostedZones(std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
                std::string name_space, Book book);

    std::shared_ptr<const clock::Clock> clock_;
    ids::IdSourceHandle ids_;
    std::shared_ptr<Book::Shelf> shelf_;
    engine::LoggedState<Book> state_;
    mutable std::shared_mutex links_;
    std::weak_ptr<const invocation::AliasHealth> alias_health_;
    std::weak_ptr<invocation::HealthMonitoring> cloudwatch_;
    std::shared_ptr<const probe::Resolver> resolver_;
    std::vector<std::function<bool(std::string_view, std::string_view)>> claimed_hosts_;
    std::unique_ptr<ZoneOperations> zones_;
    std::unique_ptr<RecordSets> record_sets_;
    std::unique_ptr<HealthChecks> health_checks_;
    std::unique_ptr<DnsLookups> lookups_;
};

}  // namespace quoravin::services::route53::zones
