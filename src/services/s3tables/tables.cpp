// The table operations: CreateTable and ListTables on a bucket, and on one table GetTable,
// DeleteTable (with the purge of its files), RenameTable, the metadata location and its
// commits, the table policy, encryption, storage class and record expiration.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/s3tables/checks.hpp"
#include "services/s3tables/iceberg.hpp"
#include "services/s3tables/maintenance/settings.hpp"
#include "services/s3tables/metadata_files.hpp"
#include "services/s3tables/metadata_provider.hpp"
#include "services/s3tables/namespaces.hpp"
#include "services/s3tables/replication.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;

namespace {

// create_table tests this before adding, so with 999 tables one more is accepted and with 1000 the
// call gets a 402. The error text there spells the number out again, so the two must change
// together.
constexpr std::size_t tables_per_bucket = 1000;
// The earlier metadata locations a table keeps, newest last.
constexpr std::size_t retained_locations = 100;

json no_content() { return json::object(); }

// Answers the table's `field` as the member `name`.
json get_table_setting(const Call& call, const TableNamed& named, const char* name,
                       json Table::*field) {
    // The pointer to member picks the stored document, which lets encryption, storage class and
    // record expiration share one body. The value goes out as stored, so a null one appears as
    // JSON null under `name`.
    return call.store.in_table(
        call, named, [&](Change&, const EntryKey&, const TableBucket&, const Table& table) {
            return json{{name, table.*field}};
        });
}

// Gives renames and metadata commits on a replica the same 403 as a foreign ARN. Deleting a
// replica follows a rule of its own, through `replica_managed`.
AwsError replica_refused() { return foreign_resource(); }

// Whether a table of `catalog` still has the warehouse `warehouse`.
bool table_warehouse_in_use(const TableCatalog& catalog, const std::string& warehouse) {
    // Looks through every bucket, not just the table's own, because a replica elsewhere may share
    // the warehouse and would lose its files in a purge.
    for (const auto& [key, bucket] : catalog.buckets) {
        for (const auto& [table_key, table] : bucket->tables) {
            if (table->warehouse == warehouse) return true;
        }
    }
    return false;
}

// Deletes the current objects under the table warehouse `warehouse` ("s3://<bucket>/<id>"),
// in key order; each failure is ignored.
void purge_warehouse(const TableWarehouses& s3, const std::string& warehouse) {
    std::pair<std::string, std::string> split;
    models::s3::BucketPtr held;
    try {
        // A warehouse that does not parse, or a bucket that S3 does not give, ends the purge
        // quietly, as there is nothing to walk.
        split = iceberg::s3_location(warehouse);
        held = s3.bucket(split.first);
    } catch (const AwsError&) {
        return;
    }
    const auto prefix = split.second + "/";
    for (auto at = held->objects.lower_bound(prefix);
         at != held->objects.end() && at->first.starts_with(prefix); ++at) {
        try {
            s3.delete_current(split.first, at->first);
        } catch (const AwsError&) {
        }
    }
}

// Whether the source of the replica `table` of the bucket `bucket` still exists with an
// effective replication naming that bucket (a configuration that does not read names it).
bool replica_managed(const TableCatalog& catalog, const std::string& bucket, const Table& table) {
    // Callers must have seen that `replica_source` is set, as delete_table does. Cutting the
    // source ARN at "/table/" leaves its bucket's ARN, which is the key in `catalog.buckets`.
    const auto& source = *table.replica_source;
    const auto* source_bucket = catalog.buckets.find(source.substr(0, source.find("/table/")));
    if (!source_bucket) return false;
    for (const auto& [key, candidate] : (*source_bucket)->tables) {
        // Compared by ARN, which is built on the id: a renamed source is still found, while a new
        // table under the old name does not pass for it.
        if (candidate->arn != source) continue;
        const auto effective = effective_replication(**source_bucket, *candidate);
        if (!effective) return false;
        try {
            const auto targets = replication_targets(effective->configuration);
            return std::find(targets.begin(), targets.end(), bucket) != targets.end();
        } catch (const AwsError&) {
            return true;
        }
    }
    // The source table is gone, so nothing manages the replica any longer and it may be deleted.
    return false;
}

}  // namespace

json create_table(const Call& call, const CreateTable& in) {
    const bool reserved_allowed = metadata_provider::METADATA_SERVICE;
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            // Tested ahead of the form and existence checks, so a caller who may not use the
            // reserved namespace gets the same 403 whether or not the bucket has it.
            if (in.name_space == metadata_namespace && !reserved_allowed) throw foreign_resource();
            const auto space = text(in.name_space);
            const auto name = text(in.name);
            name_component(space);
            name_component(name);
            if (!bucket.namespaces.contains(space)) throw not_found();
            // Namespace "sales" and name "orders" give the key "sales/orders", the form
            // `table_key` builds for later lookups.
            const auto table_key = space + "/" + name;
            if (bucket.tables.contains(table_key)) throw conflict();
            if (bucket.tables.size() >= tables_per_bucket) {
                throw AwsError("ServiceQuotaExceededException",
                               "Local quota is 1000 tables per bucket", 402);
            }
            if (in.format != "ICEBERG") throw bad_request();
            auto table = std::make_shared<Table>();
            table->id = call.store.ids().uuid();
            table->owner = std::string(call.owner);
            table->warehouse = "s3://" + bucket.warehouse + "/" + table->id;
            table->arn = key + "/table/" + table->id;
            table->name_space = space;
            table->name = name;
            table->created = call.store.now_text();
            table->modified = call.store.now_text();
            table->version = call.store.ids().uuid();
            table->tags = tags(in.tags);
            // Without a setting of its own the table takes a copy of the bucket's, as it stands
            // now; a later change to the bucket does not alter the copy. The storage class works
            // the same way.
            table->encryption = encryption(
                in.encryption_configuration ? &*in.encryption_configuration : &bucket.encryption);
            table->storage_class =
                storage(in.storage_class_configuration ? &*in.storage_class_configuration
                                                       : &bucket.storage_class);
            // Settings spell the status "disabled" and job states spell it "Disabled". The
            // spelling matters to code that compares exactly, as put_record_expiration does with
            // "enabled".
            table->maintenance = {{"icebergCompaction", {{"status", "disabled"}}},
                                  {"icebergSnapshotManagement", {{"status", "disabled"}}}};
            table->jobs = {{"icebergCompaction", {{"status", "Disabled"}}},
                           {"icebergSnapshotManagement", {{"status", "Disabled"}}},
                           {"icebergUnreferencedFileRemoval", {{"status", "Disabled"}}}};
            table->expiration = {{"status", "disabled"}};
            // Comes after the checks above, so a request they refuse writes no file. The id and
            // warehouse must already be set, since the document and its location are made from
            // them.
            if (in.metadata) {
                const auto document = call.store.metadata_files().initial_metadata(
                    table->id, table->warehouse, *in.metadata);
                table->metadata = call.store.metadata_files().write_metadata(*table, document);
            }
            // Built before the table is moved into the change, after which `table` is null.
            json out = {{"tableARN", table->arn}, {"versionToken", table->version}};
            change.put_table(key, table_key, std::move(table));
            return out;
        });
}

json list_tables(const Call& call, const ListTables& in) {
    const std::string prefix = in.prefix.value_or(std::string());
    const auto& space = in.name_space;
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            std::vector<json> items;
            // Keys sort by "<namespace>/<name>", so the tables of one namespace lie together. For
            // "sales" the scan starts at the first key not below "sales/" and breaks at the first
            // table of another namespace. A namespace that does not exist gives an empty list, not
            // an error.
            auto at = space ? bucket.tables.lower_bound(*space + "/") : bucket.tables.begin();
            for (; at != bucket.tables.end(); ++at) {
                const auto& table = *at->second;
                if (space && table.name_space != *space) break;
                // The prefix is matched against the table's name, not its key, so "or" finds
                // "sales/orders". An empty prefix matches every name.
                if (table.name.starts_with(prefix))
                    items.push_back(call.store.table_output(bucket, table));
            }
            // All matches are collected first and then cut to a page. The revision, the bucket and
            // both filters go along, since together they decide what the list holds.
            auto cut = page(change.state().revision, in.page, "tables/" + key, in.prefix,
                            in.name_space, std::move(items));
            json out = {{"tables", std::move(cut.items)}};
            if (cut.continuation_token) out["continuationToken"] = *cut.continuation_token;
            return out;
        });
}

json get_table(const Call& call, const GetTable& in) {
    return call.store.in_table(
        call, in, [&](Change&, const EntryKey&, const TableBucket& bucket, const Table& table) {
            return call.store.table_output(bucket, table);
        });
}

json delete_table(const Call& call, const DeleteTable& in) {
    // Notes the warehouse first, because once the entry is removed the catalog no longer leads
    // from this table to its files.
    const auto warehouse = call.store
                               .read([&](const TableCatalog& catalog) {
                                   const auto [bucket, key] =
                                       call.store.table_key(catalog, call.region, in);
                                   const auto* found = catalog.buckets.find(bucket);
                                   if (!found) throw not_found();
                                   const auto* table = (*found)->tables.find(key);
                                   if (!table) throw not_found();
                                   return json((*table)->warehouse);
                               })
                               .get<std::string>();
    call.store.in_table(
        call, in, [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) {
            check_token(table.version, in.version_token, false);
            // A replica may go only once its source is gone or no longer replicates to this
            // bucket. The question is put to the working state, under the same lock as the
            // removal.
            if (table.replica_source && replica_managed(change.state(), key.first, table)) {
                throw AwsError("AccessDeniedException", "Replica tables are managed by replication",
                               403);
            }
            // A null table takes the entry out of the catalog.
            change.put_table(key.first, key.second, nullptr);
            return no_content();
        });
    // Runs after the removal has committed, so a refused or failed delete costs no files. The
    // check and the purge share one catalog read: under its lock no other table can take up the
    // warehouse between them.
    try {
        call.store.read([&](const TableCatalog& catalog) {
            if (!table_warehouse_in_use(catalog, warehouse))
                purge_warehouse(call.store.s3(), warehouse);
            return json();
        });
    } catch (const AwsError&) {
        // The table is gone from the catalog: files left behind change no answer.
    }
    return no_content();
}

json rename_table(const Call& call, const RenameTable& in) {
    return call.store.in_table(
        call, in,
        [&](Change& change, const EntryKey& key, const TableBucket& bucket, const Table& table) {
            check_token(table.version, in.version_token, false);
            if (table.replica_source) throw replica_refused();
            // A part left out keeps its present value. With both left out the key stays the same,
            // and the call only renews the version and the modified time.
            const auto space = in.new_namespace_name.value_or(table.name_space);
            const auto name = in.new_name.value_or(table.name);
            name_component(space);
            name_component(name);
            if (!bucket.namespaces.contains(space)) throw not_found();
            const auto renamed = space + "/" + name;
            // The same key is let through, since the table would otherwise conflict with itself.
            if (renamed != key.second && bucket.tables.contains(renamed)) throw conflict();
            auto next = std::make_shared<Table>(table);
            next->name_space = space;
            next->name = name;
            next->version = call.store.ids().uuid();
            next->modified = call.store.now_text();
            // When the key changes, the old entry must go, or the table would be listed under both
            // names. When it does not, the put below replaces the entry in place.
            if (renamed != key.second) change.put_table(key.first, key.second, nullptr);
            change.put_table(key.first, renamed, std::move(next));
            return no_content();
        });
}

json get_table_metadata_location(const Call& call, const GetTableMetadataLocation& in) {
    return call.store.in_table(
        call, in, [](Change&, const EntryKey&, const TableBucket&, const Table& table) {
            // A table without metadata answers a null location here, whereas `table_output` leaves
            // the member out.
            return json{{"metadataLocation", table.metadata ? json(*table.metadata) : json()},
                        {"versionToken", table.version},
                        {"warehouseLocation", table.warehouse}};
        });
}

json update_table_metadata_location(const Call& call, const UpdateTableMetadataLocation& in) {
    return call.store.in_table(
        call, in, [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) {
            // Each rename or metadata commit gives the table a fresh uuid as its version, so a
            // token read before one no longer equals it.
            check_token(table.version, in.version_token, true);
            if (table.replica_source) throw replica_refused();
            const auto location = text(in.metadata_location);
            // Read before anything is changed: a file that does not read throws, and the table
            // keeps its present metadata. A table with none yet takes any document that reads.
            const auto next_document = call.store.metadata_files().read_metadata(location, table);
            if (table.metadata) {
                const auto current =
                    call.store.metadata_files().read_metadata(*table.metadata, table);
                // The new document must belong to the same Iceberg table and must not go back in
                // sequence: with the current number at 7, 7 and 8 pass and 6 is refused. Equal
                // numbers are allowed because a metadata change that adds no snapshot keeps the
                // number.
                if (next_document.at("table-uuid") != current.at("table-uuid") ||
                    next_document.at("last-sequence-number") < current.at("last-sequence-number")) {
                    throw bad_request();
                }
            }
            auto next = std::make_shared<Table>(table);
            // Committing the present location again adds nothing, which keeps the current file out
            // of the list of earlier ones.
            if (table.metadata && *table.metadata != location) {
                next->retained_metadata.push_back(*table.metadata);
                if (next->retained_metadata.size() > retained_locations) {
                    // With 101 entries, end minus 100 is the second entry, so just the oldest is
                    // dropped. A longer list is cut to its newest 100 at once.
                    next->retained_metadata.erase(
                        next->retained_metadata.begin(),
                        next->retained_metadata.end() - retained_locations);
                }
            }
            next->metadata = location;
            next->version = call.store.ids().uuid();
            next->modified = call.store.now_text();
            // Takes the new version from `next` before that is moved into the change; the name,
            // namespace and ARN are the same in both copies.
            json out = {{"metadataLocation", location},
                        {"name", table.name},
                        {"namespace", json::array({table.name_space})},
                        {"tableARN", table.arn},
                        {"versionToken", next->version}};
            change.put_table(key.first, key.second, std::move(next));
            return out;
        });
}

json get_table_policy(const Call& call, const GetTablePolicy& in) {
    return call.store.in_table(
        call, in, [](Change&, const EntryKey&, const TableBucket&, const Table& table) {
            // No policy is a 404, the same error as for a missing table.
            if (!table.policy) throw not_found();
            return json{{"resourcePolicy", *table.policy}};
        });
}

json put_table_policy(const Call& call, const PutTablePolicy& in) {
    return call.store.in_table(
        call, in, [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) {
            // The policy is checked before the rewrite starts, so a bad one leaves the table as it
            // was. The edit moves `held` away and must therefore run just once.
            auto held = policy(in.resource_policy);
            rewrite_table(change, key, table, [&](Table& next) { next.policy = std::move(held); });
            return no_content();
        });
}

json delete_table_policy(const Call& call, const DeleteTablePolicy& in) {
    return call.store.in_table(
        call, in, [](Change& change, const EntryKey& key, const TableBucket&, const Table& table) {
            // Resetting an absent policy is no error, so the delete can be repeated.
            rewrite_table(change, key, table, [](Table& next) { next.policy.reset(); });
            return no_content();
        });
}

json get_table_encryption(const Call& call, const GetTableEncryption& in) {
    return get_table_setting(call, in, "encryptionConfiguration", &Table::encryption);
}

json get_table_storage_class(const Call& call, const GetTableStorageClass& in) {
    return get_table_setting(call, in, "storageClassConfiguration", &Table::storage_class);
}

json put_record_expiration(const Call& call, const PutTableRecordExpirationConfiguration& in) {
    return call.store.in_table(
        call, in, [&](Change& change, const EntryKey& key, const TableBucket&, const Table& table) {
            const auto* value = in.value ? &*in.value : nullptr;
            // Only a status of exactly "enabled" is refused. A missing value or a missing status
            // leaves `status` null and goes on to the rewrite.
            if (const auto* status = value ? member_of(*value, "status") : nullptr;
                status && *status == "enabled") {
                throw AwsError("NotImplementedException",
                               "Record expiration requires a Parquet row rewrite provider; no "
                               "configuration was committed",
                               501);
            }
            // A call without a value stores JSON null, which get_record_expiration then answers as
            // the configuration. A new table instead starts with the status "disabled".
            rewrite_table(change, key, table,
                          [&](Table& next) { next.expiration = value ? *value : json(); });
            return no_content();
        });
}

json get_record_expiration(const Call& call, const GetTableRecordExpirationConfiguration& in) {
    return get_table_setting(call, in, "configuration", &Table::expiration);
}

json get_record_expiration_status(const Call& call, const GetTableRecordExpirationJobStatus& in) {
    // The status is fixed, since enabling expiration is refused above. Going through in_table
    // still makes an unknown table answer 404.
    return call.store.in_table(call, in,
                               [](Change&, const EntryKey&, const TableBucket&, const Table&) {
                                   return json{{"status", "Disabled"}};
                               });
}

json TableStore::in_table(
    const Call& call, const TableNamed& named,
    const std::function<json(Change& change, const EntryKey& key, const TableBucket& bucket,
                             const Table& table)>& step) {
    const bool reserved_allowed = metadata_provider::METADATA_SERVICE;
    return transact([&](Change& change) {
        // Resolved inside the transaction, because an ARN is looked up in the catalog and the key
        // must fit the same state the step changes.
        const auto key = table_key(change.state(), call.region, named);
        const auto bucket = change.bucket(key.first);
        if (!bucket) throw not_found();
        // Needed even after `table_key`, which for a namespace and name checks just their form.
        const auto* table = bucket->tables.find(key.second);
        if (!table) throw not_found();
        // Comes after the lookups, so a table missing from the reserved namespace answers 404, not
        // 403.
        if ((*table)->name_space == metadata_namespace && !reserved_allowed &&
            !call.operation.starts_with("Get")) {
            throw foreign_resource();
        }
        return step(change, key, *bucket, **table);
    });
}

json TableStore::table_output(const TableBucket& bucket, const Table& table) const {
    // The id comes from the bucket's namespace entry; if the bucket has no such namespace,
    // "namespaceId" is null.
    const auto* space = bucket.namespaces.find(table.name_space);
    json out = {{"createdAt", table.created},
                {"createdBy", account_},
                {"format", "ICEBERG"},
                {"modifiedAt", table.modified},
                {"modifiedBy", account_},
                {"name", table.name},
                {"namespace", json::array({table.name_space})},
                {"namespaceId", space ? json(space->id) : json()},
                {"ownerAccountId", account_},
                {"tableARN", table.arn},
                {"tableBucketId", bucket.id},
                {"type", "customer"},
                {"versionToken", table.version},
                {"warehouseLocation", table.warehouse}};
    if (table.metadata) out["metadataLocation"] = *table.metadata;
    // Being a replica is tested first, so a replica in the reserved namespace is reported as
    // managed by "s3tables", not "s3". An ordinary table gets no "managedByService" at all.
    if (table.replica_source) {
        out["managedByService"] = "s3tables";
        out["managedTableInformation"] = {
            {"replicationInformation", {{"sourceTableARN", *table.replica_source}}}};
    } else if (table.name_space == metadata_namespace) {
        out["managedByService"] = "s3";
    }
    return out;
}

}  // namespace quoravin::services::s3tables
