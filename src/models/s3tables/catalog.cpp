/*
 * Turns the table bucket catalog into JSON and back: catalog_json nests table and namespace
 * objects inside bucket objects, and read_catalog rebuilds the same nesting from the top down. The
 * text functions dump what the JSON writers build, so a record's own text is the text it has
 * inside the catalog document. Writer and reader are tied only by member names, so a member added
 * to a record needs a line in both, and a new bucket setting a term in same_settings too. No
 * function keeps state between calls.
 */
#include "models/s3tables/catalog.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

#include "models/json/fields.hpp"
#include "models/json/objects.hpp"
#include "models/json/optional.hpp"

namespace quoravin::models::s3tables {

namespace {

using models::json::Fields;
using models::json::object_of;
using models::json::optional_json;
using nlohmann::json;

// An object member of JSON values, key to value.
std::map<std::string, json> values_of(const Fields& fields, const char* name) {
    // Keys and values are copied, so the result doesn't point into the document being read.
    // std::map does its own ordering here, so unlike map_of this needs nothing of the order in
    // which members arrive.
    std::map<std::string, json> out;
    for (const auto& [key, item] : fields.object(name).items()) out.emplace(key, item);
    return out;
}

// Reads an object member into a PersistentMap, passing each value through `read`. `Value` is named
// by the caller, since no argument lets it be deduced. If `read` throws, no map is built and the
// entries gathered so far are dropped.
template <class Value, class Read>
PersistentMap<std::string, Value> map_of(const Fields& fields, const char* name, Read&& read) {
    std::vector<std::pair<std::string, Value>> entries;
    for (const auto& [key, item] : fields.object(name).items())
        entries.emplace_back(key, read(item));
    // nlohmann's objects iterate in key order, the map's own.
    return PersistentMap<std::string, Value>::from_sorted(std::move(entries));
}

// The reading side of optional_replication, which writes an absent replication as null; the round
// trip relies on fields.optional answering a null pointer for such a member.
std::optional<Replication> optional_replication_of(const Fields& fields) {
    const auto* found = fields.optional("replication");
    if (!found) return std::nullopt;
    return read_replication(*found);
}

// An object of a map's values as they are.
template <class Map>
json values_json(const Map& values) {
    return object_of(values, [](const auto& value) { return json(value); });
}

// Absence is written as an explicit null, so the member is present in the record either way.
json optional_replication(const std::optional<Replication>& replication) {
    return replication ? replication_json(*replication) : json(nullptr);
}

// A record's object with its "owner" when it names one (a record made before records named
// theirs keeps its text).
json owned(json record, const std::string& owner) {
    if (!owner.empty()) record["owner"] = owner;
    return record;
}

}  // namespace

// Compares what bucket_json writes except the namespaces and tables, so two buckets that differ
// only in those count as equal. A setting left out of this chain could change without the change
// showing here.
bool TableBucket::same_settings(const TableBucket& other) const {
    return name == other.name && arn == other.arn && region == other.region && id == other.id &&
           warehouse == other.warehouse && created == other.created && tags == other.tags &&
           policy == other.policy && encryption == other.encryption &&
           storage_class == other.storage_class && maintenance == other.maintenance &&
           metrics == other.metrics && last_metrics == other.last_metrics &&
           replication == other.replication && owner == other.owner;
}

// With created "t", id "n" and owner "o" the dumped text is {"created":"t","id":"n","owner":"o"};
// with an empty owner it ends after the id.
json namespace_json(const Namespace& entry) {
    return owned(json::object({{"created", entry.created}, {"id", entry.id}}), entry.owner);
}

// An empty destination list goes out as [] and not as null, because read_replication refuses
// anything but a list.
json replication_json(const Replication& replication) {
    return json::object({{"configuration", replication.configuration},
                         {"destinations", json(replication.destinations)},
                         {"version", replication.version}});
}

json table_json(const Table& table) {
    // The values are optional, and a key without a value still has to be written: read_table keeps
    // a key whose value is null as an entry holding nothing, which differs from having no entry.
    const json drops =
        object_of(table.partition_drops, [](const auto& value) { return optional_json(value); });
    return owned(json::object({{"arn", table.arn},
                               {"created", table.created},
                               {"encryption", table.encryption},
                               {"expiration", table.expiration},
                               {"id", table.id},
                               {"inherited_replication", table.inherited_replication},
                               {"jobs", values_json(table.jobs)},
                               {"maintenance", values_json(table.maintenance)},
                               {"metadata", optional_json(table.metadata)},
                               {"modified", table.modified},
                               {"name", table.name},
                               {"namespace", table.name_space},
                               {"partition_drops", drops},
                               {"policy", optional_json(table.policy)},
                               {"replica_source", optional_json(table.replica_source)},
                               {"replication", optional_replication(table.replication)},
                               {"retained_metadata", json(table.retained_metadata)},
                               {"storage_class", table.storage_class},
                               {"tags", values_json(table.tags)},
                               {"version", table.version},
                               {"warehouse", table.warehouse}}),
                 table.owner);
}

// Without entries the two maps are still written, as empty objects, so the record has the same
// members either way. With them, the table pointers are followed unchecked, so `tables` must hold
// no null pointer.
json bucket_json(const TableBucket& bucket, bool with_entries) {
    json namespaces = json::object();
    json tables = json::object();
    if (with_entries) {
        namespaces =
            object_of(bucket.namespaces, [](const auto& entry) { return namespace_json(entry); });
        tables = object_of(bucket.tables, [](const auto& table) { return table_json(*table); });
    }
    // The two entry trees are moved in, which spares a second copy of what may be the largest part
    // of the record.
    return owned(json::object({{"arn", bucket.arn},
                               {"created", bucket.created},
                               {"encryption", bucket.encryption},
                               {"id", bucket.id},
                               {"last_metrics", optional_json(bucket.last_metrics)},
                               {"maintenance", values_json(bucket.maintenance)},
                               {"metrics", bucket.metrics},
                               {"name", bucket.name},
                               {"namespaces", std::move(namespaces)},
                               {"policy", optional_json(bucket.policy)},
                               {"region", bucket.region},
                               {"replication", optional_replication(bucket.replication)},
                               {"storage_class", bucket.storage_class},
                               {"tables", std::move(tables)},
                               {"tags", values_json(bucket.tags)},
                               {"warehouse", bucket.warehouse}}),
                 bucket.owner);
}

// Follows the bucket pointers unchecked, so a null one must not be in the map. The whole tree is
// built anew, at a cost that grows with the number of tables in all buckets.
json catalog_json(const TableCatalog& catalog) {
    const json buckets =
        object_of(catalog.buckets, [](const auto& bucket) { return bucket_json(*bucket); });
    return json::object(
        {{"buckets", buckets}, {"format", catalog.format}, {"revision", catalog.revision}});
}

// dump() without an indent gives compact text, with members in name order whatever order the
// writer lists them in. It throws on a string that is not valid UTF-8.
std::string namespace_text(const Namespace& entry) { return namespace_json(entry).dump(); }
std::string table_text(const Table& table) { return table_json(table).dump(); }
// Holds "namespaces":{} and "tables":{} in place of the entries. The full bucket text is this
// frame with key_text, a colon and the record's text put in for each entry, separated by commas.
std::string bucket_frame_text(const TableBucket& bucket) {
    return bucket_json(bucket, false).dump();
}
// The length can exceed the key's by more than the two quotes: the three characters a"b become
// six, as the inner quote gains a backslash.
std::string key_text(const std::string& key) { return json(key).dump(); }

Namespace read_namespace(const json& value) {
    const models::json::Fields fields(value, "namespace");
    // A missing owner becomes the empty string, which the writer leaves out again, so a record
    // without one reads and writes back unchanged.
    return Namespace{.id = fields.text("id"),
                     .created = fields.text("created"),
                     .owner = fields.optional_text("owner").value_or("")};
}

Replication read_replication(const json& value) {
    const models::json::Fields fields(value, "replication");
    Replication out;
    out.version = fields.text("version");
    out.configuration = fields.member("configuration");
    const auto& destinations = fields.member("destinations");
    // Checked before iterating because nlohmann iterators accept other types too: an object would
    // yield its member values and null would pass as an empty list.
    if (!destinations.is_array()) fields.fail("member destinations is not a list");
    out.destinations.assign(destinations.begin(), destinations.end());
    return out;
}

Table read_table(const json& value) {
    const models::json::Fields fields(value, "table");
    Table out;
    // When this member is absent the map stays empty and the rest of the table is still read.
    if (const auto* drops = fields.optional("partition_drops")) {
        const models::json::Fields entries(*drops, "partition_drops");
        // Null and text are the two values handled apart: {"a":null,"b":"x"} gives "a" an empty
        // optional and "b" the text "x".
        for (const auto& [key, item] : drops->items()) {
            out.partition_drops.emplace(
                key, item.is_null() ? std::nullopt
                                    : std::optional(entries.text_of(item, "partition_drops")));
        }
    }
    out.id = fields.text("id");
    out.arn = fields.text("arn");
    out.name_space = fields.text("namespace");
    out.name = fields.text("name");
    out.created = fields.text("created");
    out.modified = fields.text("modified");
    out.version = fields.text("version");
    out.warehouse = fields.text("warehouse");
    out.metadata = fields.optional_text("metadata");
    out.retained_metadata = fields.strings("retained_metadata");
    out.tags = fields.texts<std::map<std::string, std::string>>("tags");
    out.policy = fields.optional_text("policy");
    out.encryption = fields.member("encryption");
    out.storage_class = fields.member("storage_class");
    out.maintenance = values_of(fields, "maintenance");
    out.jobs = values_of(fields, "jobs");
    out.expiration = fields.member("expiration");
    out.replication = optional_replication_of(fields);
    out.replica_source = fields.optional_text("replica_source");
    // Looked up first so that a record without this member can still be read; it then keeps the
    // value a new Table starts with. The writer puts the member in every table record.
    if (value.contains("inherited_replication"))
        out.inherited_replication = fields.flag("inherited_replication");
    out.owner = fields.optional_text("owner").value_or("");
    return out;
}

// Reads the settings in either mode, so a bucket read without entries still compares by
// same_settings with one read in full.
TableBucket read_bucket(const json& value, bool with_entries) {
    const models::json::Fields fields(value, "bucket");
    TableBucket out;
    out.name = fields.text("name");
    out.arn = fields.text("arn");
    out.region = fields.text("region");
    out.id = fields.text("id");
    out.warehouse = fields.text("warehouse");
    out.created = fields.text("created");
    // When false, the two members are not looked at, so they may be missing, and entries that are
    // there are ignored; both maps stay empty.
    if (with_entries) {
        out.namespaces = map_of<Namespace>(fields, "namespaces",
                                           [](const json& item) { return read_namespace(item); });
        // Tables are held through shared pointers to const, so a change to one means putting a new
        // Table in its place. Namespaces are held by value.
        out.tables = map_of<TablePtr>(fields, "tables", [](const json& item) {
            return std::make_shared<const Table>(read_table(item));
        });
    }
    out.tags = fields.texts<std::map<std::string, std::string>>("tags");
    out.policy = fields.optional_text("policy");
    out.encryption = fields.member("encryption");
    out.storage_class = fields.member("storage_class");
    out.maintenance = values_of(fields, "maintenance");
    out.metrics = fields.flag("metrics");
    out.last_metrics = fields.optional_text("last_metrics");
    out.replication = optional_replication_of(fields);
    out.owner = fields.optional_text("owner").value_or("");
    return out;
}

// Builds the result in a local value, so a failure in any nested reader leaves the caller with no
// half-read catalog.
TableCatalog read_catalog(const json& value) {
    const models::json::Fields fields(value, "catalog");
    TableCatalog out;
    const auto format = fields.counter("format");
    // Tested before the cast, which would drop the high bits: 4294967296 would turn into format 0,
    // while 4294967295 is the largest value that passes.
    if (format > std::numeric_limits<std::uint32_t>::max()) fields.fail("format is out of range");
    out.format = static_cast<std::uint32_t>(format);
    out.revision = fields.counter("revision");
    out.buckets = map_of<BucketPtr>(fields, "buckets", [](const json& item) {
        return std::make_shared<const TableBucket>(read_bucket(item));
    });
    return out;
}

}  // namespace quoravin::models::s3tables
