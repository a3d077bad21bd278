// The S3 Tables catalog: every table bucket with its settings, namespaces and tables. Buckets and
// tables are shared immutable records and the bucket maps are PersistentMaps, so copying a
// catalog copies a few pointers and a change builds new records beside the old ones. Every map
// is ordered by the bytes of its keys, which is the listing order. A value: one TableCatalog is
// changed only under its owner's lock; distinct copies may be read on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/persistent_map.hpp"

namespace quoravin::models::s3tables {

// A replication configuration with the state of its destinations.
struct Replication {
    std::string version;
    nlohmann::json configuration;
    std::vector<nlohmann::json> destinations;

    bool operator==(const Replication&) const = default;
};

struct Namespace {
    std::string id;
    std::string created;
    // The principal whose call made the record (principal_of its ARN); empty for one made before
    // records named it, or by the service itself. Stored as "owner" only when not empty.
    std::string owner = {};

    bool operator==(const Namespace&) const = default;
};

struct Table {
    // Destination table bucket ARN to the table's `metadata` when replication to it was dropped.
    std::map<std::string, std::optional<std::string>> partition_drops;
    std::string id;
    std::string arn;
    std::string name_space;  // the document's "namespace"
    std::string name;
    std::string created;
    std::string modified;
    std::string version;
    std::string warehouse;
    std::optional<std::string> metadata;
    std::vector<std::string> retained_metadata;
    std::map<std::string, std::string> tags;
    std::optional<std::string> policy;
    nlohmann::json encryption;
    nlohmann::json storage_class;
    std::map<std::string, nlohmann::json> maintenance;
    std::map<std::string, nlohmann::json> jobs;
    nlohmann::json expiration;
    std::optional<Replication> replication;
    std::optional<std::string> replica_source;
    bool inherited_replication = false;
    std::string owner = {};  // as Namespace's

    bool operator==(const Table&) const = default;
};
using TablePtr = std::shared_ptr<const Table>;
using Namespaces = PersistentMap<std::string, Namespace>;
// Key: namespace + "/" + name.
using Tables = PersistentMap<std::string, TablePtr>;

struct TableBucket {
    std::string name;
    std::string arn;
    std::string region;
    std::string id;
    // The backing S3 bucket: "tables-" and the 32 hexadecimal digits of `id`.
    std::string warehouse;
    std::string created;
    Namespaces namespaces;
    Tables tables;
    std::map<std::string, std::string> tags;
    std::optional<std::string> policy;
    nlohmann::json encryption;
    nlohmann::json storage_class;
    std::map<std::string, nlohmann::json> maintenance;
    bool metrics = false;
    std::optional<std::string> last_metrics;
    std::optional<Replication> replication;
    std::string owner = {};  // as Namespace's

    // Every member but `namespaces` and `tables` equal.
    bool same_settings(const TableBucket& other) const;
};
using BucketPtr = std::shared_ptr<const TableBucket>;
// Key: the bucket's ARN.
using Buckets = PersistentMap<std::string, BucketPtr>;

struct TableCatalog {
    std::uint32_t format = 1;
    std::uint64_t revision = 0;
    Buckets buckets;
};

// The JSON value trees, members in name order, absent optional values as null (the form the
// catalog document holds).
nlohmann::json namespace_json(const Namespace& entry);
nlohmann::json table_json(const Table& table);
nlohmann::json replication_json(const Replication& replication);
// Without the entries of "namespaces" and "tables" (each `{}`) when `with_entries` is false.
nlohmann::json bucket_json(const TableBucket& bucket, bool with_entries = true);
nlohmann::json catalog_json(const TableCatalog& catalog);

// The compact JSON text of each record as `catalog_json` writes it: the bytes the catalog's
// size limit counts.
std::string namespace_text(const Namespace& entry);
std::string table_text(const Table& table);
// The bucket with `"namespaces":{}` and `"tables":{}` in place of their entries.
std::string bucket_frame_text(const TableBucket& bucket);
// The compact text of a JSON string holding `key` (quotes and escapes).
std::string key_text(const std::string& key);

// The readers; each throws models::json::RecordError naming what does not read (a missing required
// member, a member of the wrong type or range). Members a record does not define are ignored;
// optional members may be missing or null.
Namespace read_namespace(const nlohmann::json& value);
Table read_table(const nlohmann::json& value);
Replication read_replication(const nlohmann::json& value);
// `with_entries` false reads a bucket's settings alone (a change record's bucket).
TableBucket read_bucket(const nlohmann::json& value, bool with_entries = true);
TableCatalog read_catalog(const nlohmann::json& value);

}  // namespace quoravin::models::s3tables
