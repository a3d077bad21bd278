// The maintenance and replication settings of table buckets and tables: the twelve operations
// that store and report them, the checks they share with the worker, and those checks' helpers.
#include "services/s3tables/maintenance/settings.hpp"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "services/policy/evaluator.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;

namespace {

// These names are the keys under which settings are stored, and the member names inside "settings"
// as well. pass.cpp looks up the snapshot type by the same text.
constexpr const char* snapshot_type = "icebergSnapshotManagement";
constexpr const char* compaction_type = "icebergCompaction";
constexpr const char* unreferenced_type = "icebergUnreferencedFileRemoval";

// The known types of a level with their default settings, in the order they are filled in.
std::vector<std::pair<const char*, json>> known_maintenance(MaintenanceLevel level) {
    // Unreferenced file removal is set on buckets, compaction and snapshot management on tables.
    // The snapshot defaults match those `expire_snapshots` falls back to in pass.cpp.
    if (level == MaintenanceLevel::bucket)
        return {{unreferenced_type, {{"nonCurrentDays", 10}, {"unreferencedDays", 3}}}};
    return {{compaction_type, {{"targetFileSizeMB", 512}}},
            {snapshot_type, {{"maxSnapshotAgeHours", 120}, {"minSnapshotsToKeep", 1}}}};
}

// Only the two exact texts pass; a missing status or any other value gives false. Callers read
// "status" directly afterwards and rely on this check having found it.
bool maintenance_status(const json& value) {
    const auto* status = member_of(value, "status");
    return status && (*status == "enabled" || *status == "disabled");
}

json settings_reply() { return json::object(); }

// The call's configuration; null when absent.
const json& given_configuration(const Document& configuration) {
    // Static, because the function returns a reference that must outlive the call.
    static const json absent;
    return configuration ? *configuration : absent;
}

// Leaves out the destination statuses, which `get_table_replication_status` reports.
json replication_reply(const models::s3tables::Replication& record) {
    return {{"configuration", record.configuration}, {"versionToken", record.version}};
}

// Turns a record that may be absent into the form `check_replication_token` expects, where no
// value means no replication is set.
std::optional<std::string> version_of(const std::optional<models::s3tables::Replication>& held) {
    return held ? std::optional<std::string>(held->version) : std::nullopt;
}

}  // namespace

// Reports the stored settings filled up with defaults, so a bucket that never had any still shows
// its known type as disabled.
json get_bucket_maintenance(const Call& call, const GetTableBucketMaintenanceConfiguration& in) {
    return call.store.in_bucket(
        call, in, [](Change&, const std::string& key, const TableBucket& bucket) -> json {
            return {{"configuration",
                     maintenance_configuration(bucket.maintenance, MaintenanceLevel::bucket)},
                    {"tableBucketARN", key}};
        });
}

json put_bucket_maintenance(const Call& call, const PutTableBucketMaintenanceConfiguration& in) {
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            const auto type = text(in.type);
            // The bucket level knows a single type; the two table types are refused here.
            if (type != unreferenced_type) throw bad_request();
            const auto* value = in.value ? &*in.value : nullptr;
            if (!value || !maintenance_status(*value)) throw bad_request();
            // Enabling is refused before anything is stored, so through this call a bucket's entry
            // can only be a disabled one.
            if (value->at("status") == "enabled") {
                throw AwsError("NotImplementedException",
                               "Unreferenced file removal requires an Avro reference scanner; "
                               "disabled settings remain supported",
                               501);
            }
            // Replaces the entry for this type as a whole; settings from an earlier call are not
            // merged in.
            rewrite_bucket(change, key, bucket,
                           [&](TableBucket& next) { next.maintenance[type] = *value; });
            return settings_reply();
        });
}

json get_table_maintenance(const Call& call, const GetTableMaintenanceConfiguration& in) {
    return call.store.in_table(
        call, in, [](Change&, const EntryKey&, const TableBucket&, const Table& table) -> json {
            return {{"configuration",
                     maintenance_configuration(table.maintenance, MaintenanceLevel::table)},
                    {"tableARN", table.arn}};
        });
}

json put_table_maintenance(const Call& call, const PutTableMaintenanceConfiguration& in) {
    return call.store.in_table(
        call, in,
        [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) -> json {
            const auto type = text(in.type);
            // An absent value becomes JSON null, which has no status and is therefore refused by
            // `validate_maintenance`.
            const json value = in.value.value_or(json());
            validate_maintenance(type, value);
            // Setting and job record change in one rewrite. The new job has no "lastRunTimestamp",
            // so the worker's one-hour gap doesn't apply and fresh settings take effect without
            // that wait.
            rewrite_table(change, key, table, [&](Table& next) {
                next.maintenance[type] = value;
                next.jobs[type] = {
                    {"status", value["status"] == "enabled" ? "Not_Yet_Run" : "Disabled"}};
            });
            return settings_reply();
        });
}

// Lists only the jobs the table has recorded, without defaults: a table whose maintenance was
// never set or run gives an empty status object.
json get_table_jobs(const Call& call, const GetTableMaintenanceJobStatus& in) {
    return call.store.in_table(
        call, in, [](Change&, const EntryKey&, const TableBucket&, const Table& table) -> json {
            json status = json::object();
            for (const auto& [type, job] : table.jobs) status[type] = job;
            return {{"status", std::move(status)}, {"tableARN", table.arn}};
        });
}

json get_bucket_replication(const Call& call, const GetTableBucketReplication& in) {
    return call.store.in_bucket(call, in,
                                [](Change&, const std::string&, const TableBucket& bucket) -> json {
                                    if (!bucket.replication) throw not_found();
                                    return replication_reply(*bucket.replication);
                                });
}

json put_bucket_replication(const Call& call, const PutTableBucketReplication& in) {
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            // The token is checked before the configuration, so a caller with an outdated token
            // gets a conflict even if the configuration is wrong too.
            check_replication_token(version_of(bucket.replication), in.version_token);
            const auto& configuration = given_configuration(in.configuration);
            // For a bucket-wide configuration the bucket is both the source that is read and the
            // bucket that may not be a destination, hence the key twice.
            validate_replication(call.store, change.state(), key, key, configuration);
            // Each put makes a new version token and starts with no destination statuses; the
            // worker fills those in when it replicates a table.
            models::s3tables::Replication record{call.store.ids().uuid(), configuration, {}};
            // Built before the rewrite, which moves `record` away.
            json out = {{"status", "pending"}, {"versionToken", record.version}};
            rewrite_bucket(change, key, bucket,
                           [&](TableBucket& next) { next.replication = std::move(record); });
            return out;
        });
}

json delete_bucket_replication(const Call& call, const DeleteTableBucketReplication& in) {
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            // Deleting takes the token of the record being deleted. Where none exists, a call
            // without a token passes and changes nothing in the record.
            check_replication_token(version_of(bucket.replication), in.version_token);
            rewrite_bucket(change, key, bucket,
                           [](TableBucket& next) { next.replication.reset(); });
            return settings_reply();
        });
}

json get_table_replication(const Call& call, const GetTableReplication& in) {
    return call.store.in_table(
        call, in,
        [](Change&, const EntryKey&, const TableBucket& bucket, const Table& table) -> json {
            // For an inherited configuration the bucket's record is the answer, although the
            // worker also keeps a copy on the table with the statuses. If the bucket's record has
            // been deleted, the result is not found.
            const auto& record =
                table.inherited_replication ? bucket.replication : table.replication;
            if (!record) throw not_found();
            return replication_reply(*record);
        });
}

json put_table_replication(const Call& call, const PutTableReplication& in) {
    return call.store.in_table(
        call, in,
        [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) -> json {
            check_replication_token(version_of(table.replication), in.version_token);
            const auto& configuration = given_configuration(in.configuration);
            // The bucket key rules out the table's own bucket as a destination, while the table's
            // ARN is the resource the role must be able to read.
            validate_replication(call.store, change.state(), key.first, table.arn, configuration);
            models::s3tables::Replication record{call.store.ids().uuid(), configuration, {}};
            json out = {{"status", "pending"}, {"versionToken", record.version}};
            rewrite_table(change, key, table, [&](Table& next) {
                // From here on the record is the table's own, and `get_table_replication` no
                // longer answers from the bucket.
                next.inherited_replication = false;
                next.replication = std::move(record);
            });
            return out;
        });
}

json delete_table_replication(const Call& call, const DeleteTableReplication& in) {
    return call.store.in_table(
        call, in,
        [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) -> json {
            check_replication_token(version_of(table.replication), in.version_token);
            rewrite_table(change, key, table, [](Table& next) { next.replication.reset(); });
            return settings_reply();
        });
}

json get_table_replication_status(const Call& call, const GetTableReplicationStatus& in) {
    return call.store.in_table(
        call, in,
        [](Change&, const EntryKey&, const TableBucket& bucket, const Table& table) -> json {
            // The table may still carry the worker's copy after the bucket's configuration was
            // deleted; that copy alone must not be reported as active replication.
            if (table.inherited_replication && !bucket.replication) throw not_found();
            if (!table.replication) throw not_found();
            json destinations = json::array();
            for (const auto& status : table.replication->destinations)
                destinations.push_back(status);
            // No pass has stored statuses yet, as right after a put. Each configured destination
            // is then shown as pending: two destination ARNs give two pending entries.
            if (destinations.empty()) {
                for (const auto& arn : replication_targets(table.replication->configuration)) {
                    destinations.push_back(
                        {{"destinationTableBucketArn", arn}, {"replicationStatus", "pending"}});
                }
            }
            return {{"destinations", std::move(destinations)}, {"sourceTableArn", table.arn}};
        });
}

// Combines stored entries with defaults for reporting; nothing is written back. Stored entries are
// copied first, then each type known at the level is replaced by its completed form, so types not
// known there come back exactly as stored.
json maintenance_configuration(const std::map<std::string, json>& stored, MaintenanceLevel level) {
    json result = json::object();
    for (const auto& [type, value] : stored) result[type] = value;
    for (auto& [type, defaults] : known_maintenance(level)) {
        const auto found = stored.find(type);
        // A missing entry, or one that isn't an object, is reported as disabled with the default
        // settings.
        json value = found != stored.end() && found->second.is_object()
                         ? found->second
                         : json{{"status", "disabled"}};
        if (!value.contains("status")) value["status"] = "disabled";
        json settings = std::move(defaults);
        if (const auto* given = member_of(value, "settings")) {
            // Stored settings go over the defaults name by name. A snapshot entry that stores only
            // minSnapshotsToKeep 5 is reported with 5 and the default maxSnapshotAgeHours of 120.
            if (const auto* own = member_of(*given, type); own && own->is_object()) {
                for (const auto& [name, setting] : own->items()) settings[name] = setting;
            }
        }
        // The settings are rebuilt with this type as their single member, so anything else stored
        // beside it isn't reported.
        value["settings"] = {{type, std::move(settings)}};
        result[type] = std::move(value);
    }
    return result;
}

// Guards against overwriting a change the caller hasn't seen. With a record in place the caller
// must name its version; without one the caller must name none. A token sent when nothing is set
// is a conflict too, as the record it refers to has gone.
void check_replication_token(const std::optional<std::string>& current, const Given& token) {
    if (!current) {
        if (given(token)) throw conflict();
        return;
    }
    if (!given(token) || **token != *current) throw conflict();
}

// Destination bucket ARNs in the order given, which is also the order of the stored statuses. It
// takes exactly one rule with at least one destination and throws a bad request for anything else,
// so callers can count on a list that isn't empty.
std::vector<std::string> replication_targets(const json& configuration) {
    const auto* rules = member_of(configuration, "rules");
    if (!rules || !rules->is_array() || rules->size() != 1) throw bad_request();
    const auto* destinations = member_of(rules->front(), "destinations");
    if (!destinations || !destinations->is_array()) throw bad_request();
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& destination : *destinations) {
        const auto arn = text(destination, "destinationTableBucketARN");
        // A repeated bucket is refused, since statuses are looked up by ARN and two entries would
        // share one.
        if (!seen.insert(arn).second) throw bad_request();
        out.push_back(arn);
    }
    if (out.empty()) throw bad_request();
    return out;
}

// Decides what may be stored for a table. Disabled entries pass for both types whatever their
// settings, enabled compaction is refused, and enabled snapshot management has its numbers
// checked.
void validate_maintenance(const std::string& type, const json& value) {
    if (type != compaction_type && type != snapshot_type) throw bad_request();
    if (!maintenance_status(value)) throw bad_request();
    // Reading the member directly relies on the check above: a const JSON value must have the key
    // that is looked up.
    if (value["status"] != "enabled") return;
    if (type == compaction_type) {
        throw AwsError("NotImplementedException",
                       "Compaction requires a Parquet rewrite provider; no configuration was "
                       "committed",
                       501);
    }
    const auto* given = member_of(value, "settings");
    const auto* settings = given ? member_of(*given, snapshot_type) : nullptr;
    // Absent settings are fine; the worker then keeps 1 snapshot and uses 120 hours.
    if (!settings) return;
    for (const auto* setting : {"minSnapshotsToKeep", "maxSnapshotAgeHours"}) {
        const auto* held = member_of(*settings, setting);
        // An absent setting passes and takes its default, while a whole-number 0 is refused for
        // both.
        if (held && held->is_number_integer() && *held == 0) throw bad_request();
    }
}

// Runs before a configuration is stored and throws at the first thing that fails, so the caller's
// rewrite isn't reached. The role must be able to read the source and write to each destination;
// the worker asks the same again when it replicates.
void validate_replication(const TableStore& store, const TableCatalog& catalog,
                          const std::string& source_bucket, const std::string& source,
                          const json& configuration) {
    if (!store.replication_authorizer()) {
        throw AwsError("NotImplementedException",
                       "Table replication requires a configured role authorizer", 501);
    }
    const auto role = text(configuration, "role");
    // Two separate questions: whether a resource policy denies the role, and whether the role
    // itself is permitted. Both must pass.
    replication_resource_check(store.account(), catalog, role, "s3tables:GetTableData", source);
    store.replication_authorizer()->authorize(role, "s3tables:GetTableData", source);
    for (const auto& arn : replication_targets(configuration)) {
        // A replica takes the source's namespace and name, so in the source's own bucket it would
        // meet the source table itself.
        if (arn == source_bucket) throw bad_request();
        const auto* found = catalog.buckets.find(arn);
        if (!found) throw not_found();
        // The expected prefix is built with the destination's own region, so a bucket in another
        // region passes as long as the rest of the prefix matches this store's.
        if (!arn.starts_with(store.bucket_arn((*found)->region, ""))) throw foreign_resource();
        replication_resource_check(store.account(), catalog, role, "s3tables:PutTableData", arn);
        store.replication_authorizer()->authorize(role, "s3tables:PutTableData", arn);
    }
}

// Finds the bucket and table behind an ARN and hands them to `resource_policy_check`. The worker
// calls that function directly when it already holds the table, which saves the search below.
void replication_resource_check(const std::string& account, const TableCatalog& catalog,
                                std::string_view role, std::string_view action,
                                std::string_view resource) {
    // The bucket the resource names: the text before "/table/", or the whole ARN.
    const auto split = resource.find("/table/");
    // Without "/table/" the split is `npos` and `substr` returns the whole text, so a bucket ARN
    // looks itself up.
    const auto* found = catalog.buckets.find(std::string(resource.substr(0, split)));
    const TableBucket* bucket = found ? found->get() : nullptr;
    const Table* named = nullptr;
    if (bucket && split != std::string_view::npos) {
        // Tables are keyed by namespace and name, not by ARN, so finding one by ARN means going
        // through the bucket's tables.
        for (const auto& [key, table] : bucket->tables) {
            if (table->arn == resource) {
                named = table.get();
                break;
            }
        }
    }
    resource_policy_check(account, role, action, resource, bucket, named);
}

// Asks whether the bucket's or table's policy explicitly denies the action; it throws on a denial
// and otherwise just returns. It doesn't show that the role may act: that is the replication
// authorizer's part, so callers need both.
void resource_policy_check(const std::string& account, std::string_view role,
                           std::string_view action, std::string_view resource,
                           const TableBucket* bucket, const Table* table) {
    policy::EvaluationRequest request;
    request.action = std::string(action);
    request.resource = std::string(resource);
    request.principal = std::string(role);
    request.context["aws:PrincipalArn"] = {std::string(role)};
    request.context["aws:PrincipalAccount"] = {account};
    // An identity policy that allows everything takes the role's own permissions out of this
    // evaluation, leaving the resource policies to decide.
    request.identity_policies.emplace_back(
        "role-checked-separately",
        R"({"Statement":{"Effect":"Allow","Action":"*","Resource":"*"}})");
    const auto tag_context = [&](const std::map<std::string, std::string>& tags) {
        // A tag env = prod becomes the condition key aws:ResourceTag/env with the value prod, so
        // policies can test it.
        for (const auto& [name, value] : tags) request.context["aws:ResourceTag/" + name] = {value};
    };
    if (bucket) {
        if (bucket->policy) request.resource_policies.emplace_back(bucket->arn, *bucket->policy);
        // Both policies count for a table, and a denial in either is enough. Tags come from the
        // most specific resource only: the table's if there is one, otherwise the bucket's.
        if (table) {
            if (table->policy) request.resource_policies.emplace_back(table->arn, *table->policy);
            tag_context(table->tags);
        } else {
            tag_context(bucket->tags);
        }
    }
    const auto result = policy::PolicyEvaluator().evaluate(request);
    // Only an explicit denial refuses; having no matching statement in a resource policy is no
    // obstacle.
    if (result.decision == policy::Decision::ExplicitDeny) {
        throw AwsError("AccessDeniedException", "Table resource policy denies replication", 403);
    }
}

}  // namespace quoravin::services::s3tables
