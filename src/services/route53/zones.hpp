// HostedZones: the Route 53 service object of the account. It keeps the hosted zones, their
// record sets, the change history, health checks and queued metric work durable on the
// logged-state engine ("route53"), changes them in transactions that record at most one change
// each, and answers the public zones' records to the other services in process from the snapshot
// the last change published, without waiting for the state lock. Built once at assembly and
// shared; safe for concurrent calls. Its lock comes before the alias-health source's and
// CloudWatch's, which it never holds while asking them.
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
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/alias_health.hpp"
#include "services/invocation/public_records.hpp"
#include "services/route53/book.hpp"
#include "services/route53/checks.hpp"
#include "services/route53/probe.hpp"

namespace quoravin::services::cloudwatch {
class CloudWatch;
}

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

class HostedZones final : public invocation::PublicRecords {
  public:
    // `name_space` is the catalog's sealing name space ("<account>/route53").
    HostedZones(std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
                std::string name_space);

    // Loads the document and replays the log (LoggedState::start / start_loading). Once, before
    // the object is shared. Throws the store's and log's AwsError and the document's refusal.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    void stop();
    bool loaded() const;

    // The balancers' verdicts on alias targets, held weakly (a source that is gone is none).
    HostedZones& with_alias_health(std::weak_ptr<const invocation::AliasHealth> source);
    // CloudWatch, for the alarms of alarm-based checks, held weakly.
    HostedZones& with_monitoring(std::weak_ptr<cloudwatch::CloudWatch> cloudwatch);
    // The CloudWatch service attached (expired when none is).
    std::weak_ptr<cloudwatch::CloudWatch> monitoring() const;
    // Adds a test of the host names that another service already answers (a bucket's, say): no
    // record set may be created at one. Called during assembly only.
    HostedZones& refuse_hosts(std::function<bool(std::string_view)> claimed);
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

    // --- Reads of the API: copies of the state under the lock, answered once what they saw is
    // durable.
    std::size_t zone_count();
    // The zone with its record sets; NoSuchHostedZone.
    HostedZone zone(const ZoneId& id);
    // NoSuchChange.
    ChangeInfo change(const ChangeId& id);
    // Zones in id order from `marker` (inclusive).
    ZonePage zone_page(const std::optional<ZoneId>& marker, std::size_t size);
    // Zones in (labels, id) order from the start.
    ZonePage zones_by_name(const std::optional<DnsName>& name, const std::optional<ZoneId>& id,
                           std::size_t size);
    // The zone's sets from `start`; NoSuchHostedZone.
    RecordPage records(const ZoneId& id, const RecordStart& start, std::size_t size);
    // The state as a read that waits for what it saw; for operations that list or filter.
    Snapshot view();

    // --- Zone operations (defined with the endpoint's operations, services/route53/zones.cpp).
    CreatedZone create_zone(const NewHostedZone& input);
    ChangeInfo delete_zone(const ZoneId& id);
    HostedZone update_comment(const ZoneId& id, const std::optional<std::string>& comment);
    ChangeInfo associate_vpc(const ZoneId& id, const Vpc& vpc,
                             const std::optional<std::string>& comment);
    ChangeInfo disassociate_vpc(const ZoneId& id, const Vpc& vpc,
                                const std::optional<std::string>& comment);
    std::vector<Tag> change_tags(const ZoneId& id, const std::vector<Tag>& add,
                                 const std::vector<std::string>& remove);

    // Applies a change batch as one transaction recording one change; NoSuchHostedZone, the
    // batch's refusals and the record rules'. Alias targets' health is asked before the lock.
    ChangeInfo change_records(const ZoneId& id, const ChangeBatch& batch);

    // --- Health checks (services/route53/checks.cpp).
    // One health-check operation of the API by its AWS name, with the check id of the path and
    // the request's members (see the routes). Changes run in one transaction recording at most
    // one change; reads answer from the published state and commit nothing. Throws the
    // operation's AwsError; "InvalidInput" "Unsupported health check operation" for other names.
    nlohmann::json health_request(std::string_view operation, const std::optional<std::string>& id,
                                  const nlohmann::json& input);

    // --- For the probe tick: the calls the monitoring loop makes on the checks.
    // The clock's time in whole seconds since the Unix epoch.
    std::int64_t now_seconds() const;
    // Copies of the enabled endpoint checks due at `now`, by "_next" ascending then id, at most
    // `limit`, from the published state (nothing committed).
    std::vector<nlohmann::json> due_checks(std::int64_t now, std::size_t limit) const;
    // Applies `observation` to the stored check that `copy` (one of due_checks) was taken from,
    // with its queued sample, in one transaction recording one small change. False, and nothing
    // recorded, when the check is gone or was updated since (its "_generation" differs). Throws
    // queue_metric's "Health metric outbox is full" and the log's errors, storing nothing.
    bool apply_observation(const nlohmann::json& copy, const checks::Observation& observation,
                           std::int64_t now, bool export_metrics);
    // The queued metric work in key order, at most `limit` entries, from the published state.
    std::vector<std::pair<std::string, nlohmann::json>> queued_metrics(std::size_t limit) const;
    // Removes one queued entry in a transaction of its own; nothing when it is gone already.
    void remove_metric(const std::string& key);

    // --- In process, from the published snapshot, without waiting for durability.
    // The sets at exactly `name` in the most specific public zone holding it, in key order; none
    // when no public zone does. Of several public zones of that name the oldest answers (by
    // creation time, then id); every public zone of the account is trusted alike.
    std::optional<std::vector<RecordSet>> public_records(const DnsName& name) const;
    // The failover choice among one name's sets.
    std::vector<RecordSet> select_records(std::vector<RecordSet> records) const;

    // invocation::PublicRecords, for the balancers.
    std::optional<std::vector<invocation::PublicRecord>> public_records_checked(
        std::string_view name) const override;
    std::vector<invocation::PublicRecord> select_records(
        const std::vector<invocation::PublicRecord>& records) const override;
    std::optional<std::uint64_t> generation() const override { return shelf_->generation.load(); }

    // The state the last change published (tests and benches).
    Snapshot published() const;

  private:
    HostedZones(std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
                std::string name_space, Book book);
    std::shared_ptr<const invocation::AliasHealth> alias_source() const;
    // The names of the batch's changes that another service answers.
    std::set<std::string> served_names(const ChangeBatch& batch) const;
    // probe::refuse_off_host through the resolver attached; nothing without one.
    void refuse_off_host(const nlohmann::json& config) const;

    std::shared_ptr<const clock::Clock> clock_;
    ids::IdSourceHandle ids_;
    std::shared_ptr<Book::Shelf> shelf_;
    engine::LoggedState<Book> state_;
    mutable std::shared_mutex links_;
    std::weak_ptr<const invocation::AliasHealth> alias_health_;
    std::weak_ptr<cloudwatch::CloudWatch> cloudwatch_;
    std::shared_ptr<const probe::Resolver> resolver_;
    std::vector<std::function<bool(std::string_view)>> claimed_hosts_;
};

}  // namespace quoravin::services::route53::zones
