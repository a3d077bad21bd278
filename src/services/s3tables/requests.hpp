// The inputs of the S3 Tables operations as the request layer decodes them
// (routes/s3tables/requests.hpp), one struct per operation with the members of the API's model
// (an operation that names only its bucket or its table takes that struct itself). A member the
// call leaves out is none; one of another type than the operation reads is none as well, or,
// where the operation tells such a member from an absent one, holds the refusal it meets when
// it reads it (`Given`, `Tags`). The configurations the catalog keeps as they are given
// (encryption, storage class, maintenance and replication settings, record expiration, the
// Iceberg metadata of a new table) stay JSON documents. Plain values, made once per call and
// only read after; safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/decoded_member.hpp"

namespace quoravin::services::s3tables {

using Text = std::optional<std::string>;
// A text member whose presence counts whatever its type: another type is refused where it is
// read.
using Given = models::decoding::Member<Text>;
using Document = std::optional<nlohmann::json>;
using Tags = models::decoding::Member<std::optional<std::map<std::string, std::string>>>;

// Whether the call gives `member`, a text or not.
inline bool given(const Given& member) {
    return member.refusal() != nullptr || member.unchecked().has_value();
}

// The bucket an operation acts on: "tableBucketARN".
struct TableBucketNamed {
    Given table_bucket_arn;
};
// The table an operation acts on: "tableArn", or "tableBucketARN", "namespace" and "name".
struct TableNamed {
    Text table_arn;
    Given table_bucket_arn;
    Given name_space;
    Given name;
};
// What names the resource of a call for its decision, read before its members are checked.
struct ResourceNamed : TableNamed {
    Text resource_arn;
};

// One page of a listing: "continuationToken" and the limit member ("maxBuckets",
// "maxNamespaces", "maxTables").
struct PageRequest {
    Text continuation_token;
    std::optional<std::int64_t> limit;
};

// Table buckets and tags.
struct ListTableBuckets {
    Text prefix;
    PageRequest page;
    Text type;
};
struct CreateTableBucket {
    Text name;
    Document encryption_configuration;
    Document storage_class_configuration;
    Tags tags;
};
using GetTableBucket = TableBucketNamed;
using DeleteTableBucket = TableBucketNamed;
struct PutTableBucketPolicy : TableBucketNamed {
    Text resource_policy;
};
using GetTableBucketPolicy = TableBucketNamed;
using DeleteTableBucketPolicy = TableBucketNamed;
struct PutTableBucketEncryption : TableBucketNamed {
    Document encryption_configuration;
};
using GetTableBucketEncryption = TableBucketNamed;
using DeleteTableBucketEncryption = TableBucketNamed;
struct PutTableBucketStorageClass : TableBucketNamed {
    Document storage_class_configuration;
};
using GetTableBucketStorageClass = TableBucketNamed;
using TableBucketMetricsConfiguration = TableBucketNamed;
struct TagResource {
    Text resource_arn;
    Tags tags;
};
struct UntagResource {
    Text resource_arn;
    std::optional<std::vector<std::string>> tag_keys;
};
struct ListTagsForResource {
    Text resource_arn;
};

// Namespaces.
struct CreateNamespace : TableBucketNamed {
    std::optional<std::vector<std::string>> name_space;
};
struct NamespaceNamed : TableBucketNamed {
    Text name_space;
};
using GetNamespace = NamespaceNamed;
using DeleteNamespace = NamespaceNamed;
struct ListNamespaces : TableBucketNamed {
    Text prefix;
    PageRequest page;
};

// Tables.
struct CreateTable : TableBucketNamed {
    Text name_space;
    Text name;
    Text format;
    Document metadata;
    Document encryption_configuration;
    Document storage_class_configuration;
    Tags tags;
};
struct ListTables : TableBucketNamed {
    Text name_space;
    Text prefix;
    PageRequest page;
};
using GetTable = TableNamed;
struct DeleteTable : TableNamed {
    Given version_token;
};
struct RenameTable : TableNamed {
    Text new_namespace_name;
    Text new_name;
    Given version_token;
};
using GetTableMetadataLocation = TableNamed;
struct UpdateTableMetadataLocation : TableNamed {
    Given version_token;
    Text metadata_location;
};
using GetTablePolicy = TableNamed;
struct PutTablePolicy : TableNamed {
    Text resource_policy;
};
using DeleteTablePolicy = TableNamed;
using GetTableEncryption = TableNamed;
using GetTableStorageClass = TableNamed;
struct PutTableRecordExpirationConfiguration : TableNamed {
    Document value;
};
using GetTableRecordExpirationConfiguration = TableNamed;
using GetTableRecordExpirationJobStatus = TableNamed;

// Maintenance and replication.
using GetTableBucketMaintenanceConfiguration = TableBucketNamed;
struct PutTableBucketMaintenanceConfiguration : TableBucketNamed {
    Text type;
    Document value;
};
using GetTableMaintenanceConfiguration = TableNamed;
struct PutTableMaintenanceConfiguration : TableNamed {
    Text type;
    Document value;
};
using GetTableMaintenanceJobStatus = TableNamed;
using GetTableBucketReplication = TableBucketNamed;
struct PutTableBucketReplication : TableBucketNamed {
    Given version_token;
    Document configuration;
};
struct DeleteTableBucketReplication : TableBucketNamed {
    Given version_token;
};
using GetTableReplication = TableNamed;
struct PutTableReplication : TableNamed {
    Given version_token;
    Document configuration;
};
struct DeleteTableReplication : TableNamed {
    Given version_token;
};
using GetTableReplicationStatus = TableNamed;

}  // namespace quoravin::services::s3tables
