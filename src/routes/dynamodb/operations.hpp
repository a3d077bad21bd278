// The operations of the DynamoDB endpoint: every operation of the DynamoDB API, then the four of
// the DynamoDB Streams API, which shares the service name. The operation inventory of the
// registry is generated from `names` (scripts/operation_inventory.py), so audit capture and
// CloudTrail know every name before its route exists.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace quoravin::routes::dynamodb::operations {

inline constexpr std::string_view service = "dynamodb";
inline constexpr std::array names{
    std::string_view("BatchExecuteStatement"),
    std::string_view("BatchGetItem"),
    std::string_view("BatchWriteItem"),
    std::string_view("CreateBackup"),
    std::string_view("CreateGlobalTable"),
    std::string_view("CreateTable"),
    std::string_view("DeleteBackup"),
    std::string_view("DeleteItem"),
    std::string_view("DeleteResourcePolicy"),
    std::string_view("DeleteTable"),
    std::string_view("DescribeBackup"),
    std::string_view("DescribeContinuousBackups"),
    std::string_view("DescribeContributorInsights"),
    std::string_view("DescribeEndpoints"),
    std::string_view("DescribeExport"),
    std::string_view("DescribeGlobalTable"),
    std::string_view("DescribeGlobalTableSettings"),
    std::string_view("DescribeImport"),
    std::string_view("DescribeKinesisStreamingDestination"),
    std::string_view("DescribeLimits"),
    std::string_view("DescribeTable"),
    std::string_view("DescribeTableReplicaAutoScaling"),
    std::string_view("DescribeTimeToLive"),
    std::string_view("DisableKinesisStreamingDestination"),
    std::string_view("EnableKinesisStreamingDestination"),
    std::string_view("ExecuteStatement"),
    std::string_view("ExecuteTransaction"),
    std::string_view("ExportTableToPointInTime"),
    std::string_view("GetItem"),
    std::string_view("GetResourcePolicy"),
    std::string_view("ImportTable"),
    std::string_view("ListBackups"),
    std::string_view("ListContributorInsights"),
    std::string_view("ListExports"),
    std::string_view("ListGlobalTables"),
    std::string_view("ListImports"),
    std::string_view("ListTables"),
    std::string_view("ListTagsOfResource"),
    std::string_view("PutItem"),
    std::string_view("PutResourcePolicy"),
    std::string_view("Query"),
    std::string_view("RestoreTableFromBackup"),
    std::string_view("RestoreTableToPointInTime"),
    std::string_view("Scan"),
    std::string_view("SearchVectors"),
    std::string_view("TagResource"),
    std::string_view("TransactGetItems"),
    std::string_view("TransactWriteItems"),
    std::string_view("UntagResource"),
    std::string_view("UpdateContinuousBackups"),
    std::string_view("UpdateContributorInsights"),
    std::string_view("UpdateGlobalTable"),
    std::string_view("UpdateGlobalTableSettings"),
    std::string_view("UpdateItem"),
    std::string_view("UpdateKinesisStreamingDestination"),
    std::string_view("UpdateTable"),
    std::string_view("UpdateTableReplicaAutoScaling"),
    std::string_view("UpdateTimeToLive"),
    std::string_view("DescribeStream"),
    std::string_view("GetRecords"),
    std::string_view("GetShardIterator"),
    std::string_view("ListStreams"),
};

// The Streams API's operations, the last of `names`.
inline constexpr std::array streams_api{
    std::string_view("DescribeStream"),
    std::string_view("GetRecords"),
    std::string_view("GetShardIterator"),
    std::string_view("ListStreams"),
};

// Whether `operation` belongs to the DynamoDB API (byte for byte).
constexpr bool in_dynamodb_api(std::string_view operation) {
    return std::find(names.begin(), names.end() - streams_api.size(), operation) !=
           names.end() - streams_api.size();
}
// Whether `operation` belongs to the DynamoDB Streams API.
constexpr bool in_streams_api(std::string_view operation) {
    return std::find(streams_api.begin(), streams_api.end(), operation) != streams_api.end();
}

}  // namespace quoravin::routes::dynamodb::operations
