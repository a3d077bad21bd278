#include "models/s3tables/catalog.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace quoravin::models::s3tables {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument(what); }

json optional_json(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

const json& required(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) fail(std::string("missing member ") + name);
    return *found;
}

std::uint64_t read_u64(const json& value, const char* name) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return value.get<std::uint64_t>();
    fail(std::string(name) + " is not an unsigned integer");
}

bool read_bool(const json& value, const char* name) {
    if (!value.is_boolean()) fail(std::string(name) + " is not a boolean");
    return value.get<bool>();
}

std::string read_text(const json& value, const char* name) {
    if (!value.is_string()) fail(std::string(name) + " is not a string");
    return value.get<std::string>();
}

std::string text_of(const json& object, const char* name) {
    return read_text(required(object, name), name);
}

std::optional<std::string> read_optional(const json& value, const char* name) {
    if (value.is_null()) return std::nullopt;
    return read_text(value, name);
}

std::optional<std::string> optional_of(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    return read_optional(*found, name);
}

const json& read_object(const json& value, const char* name) {
    if (!value.is_object()) fail(std::string(name) + " is not an object");
    return value;
}

const json& object_of(const json& object, const char* name) {
    return read_object(required(object, name), name);
}

std::map<std::string, std::string> read_texts(const json& value, const char* name) {
    std::map<std::string, std::string> out;
    for (const auto& [key, item] : read_object(value, name).items())
        out.emplace(key, read_text(item, name));
    return out;
}

std::map<std::string, json> read_values(const json& value, const char* name) {
    std::map<std::string, json> out;
    for (const auto& [key, item] : read_object(value, name).items()) out.emplace(key, item);
    return out;
}

std::vector<std::string> read_text_list(const json& value, const char* name) {
    if (!value.is_array()) fail(std::string(name) + " is not a list");
    std::vector<std::string> out;
    for (const auto& item : value) out.push_back(read_text(item, name));
    return out;
}

template <class Value, class Read>
PersistentMap<std::string, Value> read_map(const json& value, const char* name, Read&& read) {
    std::vector<std::pair<std::string, Value>> entries;
    for (const auto& [key, item] : read_object(value, name).items())
        entries.emplace_back(key, read(item));
    // nlohmann's objects iterate in key order, the map's own.
    return PersistentMap<std::string, Value>::from_sorted(std::move(entries));
}

json texts_json(const std::map<std::string, std::string>& texts) {
    json out = json::object();
    for (const auto& [key, value] : texts) out[key] = value;
    return out;
}

json values_json(const std::map<std::string, json>& values) {
    json out = json::object();
    for (const auto& [key, value] : values) out[key] = value;
    return out;
}

json optional_replication(const std::optional<Replication>& replication) {
    return replication ? replication_json(*replication) : json(nullptr);
}

std::optional<Replication> read_optional_replication(const json& object) {
    const auto found = object.find("replication");
    if (found == object.end() || found->is_null()) return std::nullopt;
    return read_replication(*found);
}

}  // namespace

bool TableBucket::same_settings(const TableBucket& other) const {
    return name == other.name && arn == other.arn && region == other.region && id == other.id &&
           warehouse == other.warehouse && created == other.created && tags == other.tags &&
           policy == other.policy && encryption == other.encryption &&
           storage_class == other.storage_class && maintenance == other.maintenance &&
           metrics == other.metrics && last_metrics == other.last_metrics &&
           replication == other.replication;
}

json namespace_json(const Namespace& entry) {
    return json::object({{"created", entry.created}, {"id", entry.id}});
}

json replication_json(const Replication& replication) {
    return json::object({{"configuration", replication.configuration},
                         {"destinations", json(replication.destinations)},
                         {"version", replication.version}});
}

json table_json(const Table& table) {
    json drops = json::object();
    for (const auto& [key, value] : table.partition_drops) drops[key] = optional_json(value);
    return json::object({{"arn", table.arn},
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
                         {"partition_drops", std::move(drops)},
                         {"policy", optional_json(table.policy)},
                         {"replica_source", optional_json(table.replica_source)},
                         {"replication", optional_replication(table.replication)},
                         {"retained_metadata", json(table.retained_metadata)},
                         {"storage_class", table.storage_class},
                         {"tags", texts_json(table.tags)},
                         {"version", table.version},
                         {"warehouse", table.warehouse}});
}

json bucket_json(const TableBucket& bucket, bool with_entries) {
    json namespaces = json::object();
    json tables = json::object();
    if (with_entries) {
        for (const auto& [name, entry] : bucket.namespaces)
            namespaces[name] = namespace_json(entry);
        for (const auto& [key, table] : bucket.tables) tables[key] = table_json(*table);
    }
    return json::object({{"arn", bucket.arn},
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
                         {"tags", texts_json(bucket.tags)},
                         {"warehouse", bucket.warehouse}});
}

json catalog_json(const TableCatalog& catalog) {
    json buckets = json::object();
    for (const auto& [key, bucket] : catalog.buckets) buckets[key] = bucket_json(*bucket);
    return json::object({{"buckets", std::move(buckets)},
                         {"format", catalog.format},
                         {"revision", catalog.revision}});
}

std::string namespace_text(const Namespace& entry) { return namespace_json(entry).dump(); }
std::string table_text(const Table& table) { return table_json(table).dump(); }
std::string bucket_frame_text(const TableBucket& bucket) {
    return bucket_json(bucket, false).dump();
}
std::string key_text(const std::string& key) { return json(key).dump(); }

Namespace read_namespace(const json& value) {
    read_object(value, "namespace");
    return Namespace{.id = text_of(value, "id"), .created = text_of(value, "created")};
}

Replication read_replication(const json& value) {
    read_object(value, "replication");
    Replication out;
    out.version = text_of(value, "version");
    out.configuration = required(value, "configuration");
    const auto& destinations = required(value, "destinations");
    if (!destinations.is_array()) fail("destinations is not a list");
    out.destinations.assign(destinations.begin(), destinations.end());
    return out;
}

Table read_table(const json& value) {
    read_object(value, "table");
    Table out;
    if (const auto found = value.find("partition_drops"); found != value.end()) {
        for (const auto& [key, item] : read_object(*found, "partition_drops").items())
            out.partition_drops.emplace(key, read_optional(item, "partition_drops"));
    }
    out.id = text_of(value, "id");
    out.arn = text_of(value, "arn");
    out.name_space = text_of(value, "namespace");
    out.name = text_of(value, "name");
    out.created = text_of(value, "created");
    out.modified = text_of(value, "modified");
    out.version = text_of(value, "version");
    out.warehouse = text_of(value, "warehouse");
    out.metadata = optional_of(value, "metadata");
    out.retained_metadata =
        read_text_list(required(value, "retained_metadata"), "retained_metadata");
    out.tags = read_texts(required(value, "tags"), "tags");
    out.policy = optional_of(value, "policy");
    out.encryption = required(value, "encryption");
    out.storage_class = required(value, "storage_class");
    out.maintenance = read_values(required(value, "maintenance"), "maintenance");
    out.jobs = read_values(required(value, "jobs"), "jobs");
    out.expiration = required(value, "expiration");
    out.replication = read_optional_replication(value);
    out.replica_source = optional_of(value, "replica_source");
    if (const auto found = value.find("inherited_replication"); found != value.end())
        out.inherited_replication = read_bool(*found, "inherited_replication");
    return out;
}

TableBucket read_bucket(const json& value, bool with_entries) {
    read_object(value, "bucket");
    TableBucket out;
    out.name = text_of(value, "name");
    out.arn = text_of(value, "arn");
    out.region = text_of(value, "region");
    out.id = text_of(value, "id");
    out.warehouse = text_of(value, "warehouse");
    out.created = text_of(value, "created");
    if (with_entries) {
        out.namespaces = read_map<Namespace>(object_of(value, "namespaces"), "namespaces",
                                             [](const json& item) { return read_namespace(item); });
        out.tables = read_map<TablePtr>(object_of(value, "tables"), "tables", [](const json& item) {
            return std::make_shared<const Table>(read_table(item));
        });
    }
    out.tags = read_texts(required(value, "tags"), "tags");
    out.policy = optional_of(value, "policy");
    out.encryption = required(value, "encryption");
    out.storage_class = required(value, "storage_class");
    out.maintenance = read_values(required(value, "maintenance"), "maintenance");
    out.metrics = read_bool(required(value, "metrics"), "metrics");
    out.last_metrics = optional_of(value, "last_metrics");
    out.replication = read_optional_replication(value);
    return out;
}

TableCatalog read_catalog(const json& value) {
    read_object(value, "catalog");
    TableCatalog out;
    const auto format = read_u64(required(value, "format"), "format");
    if (format > std::numeric_limits<std::uint32_t>::max()) fail("format is out of range");
    out.format = static_cast<std::uint32_t>(format);
    out.revision = read_u64(required(value, "revision"), "revision");
    out.buckets = read_map<BucketPtr>(object_of(value, "buckets"), "buckets", [](const json& item) {
        return std::make_shared<const TableBucket>(read_bucket(item));
    });
    return out;
}

}  // namespace quoravin::models::s3tables
