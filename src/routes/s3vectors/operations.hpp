// The operations the S3 Vectors endpoint serves: 18 reached by a POST to "/" and their name, and
// the three tag operations reached through "/tags/". The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::s3vectors::operations {

inline constexpr std::string_view service = "s3vectors";
inline constexpr std::array names{
    // vector buckets
    std::string_view("CreateVectorBucket"), std::string_view("GetVectorBucket"),
    std::string_view("DeleteVectorBucket"), std::string_view("ListVectorBuckets"),
    // bucket policies and default index modes
    std::string_view("PutVectorBucketPolicy"), std::string_view("GetVectorBucketPolicy"),
    std::string_view("DeleteVectorBucketPolicy"),
    std::string_view("PutVectorBucketDefaultIndexMode"),
    // indexes
    std::string_view("CreateIndex"), std::string_view("GetIndex"), std::string_view("DeleteIndex"),
    std::string_view("ListIndexes"), std::string_view("UpdateIndexMode"),
    // vectors
    std::string_view("PutVectors"), std::string_view("GetVectors"),
    std::string_view("DeleteVectors"), std::string_view("ListVectors"),
    std::string_view("QueryVectors"),
    // tags, through "/tags/"
    std::string_view("TagResource"), std::string_view("UntagResource"),
    std::string_view("ListTagsForResource")};

// The operations served through "/tags/<arn>" only.
constexpr bool tag_operation(std::string_view operation) {
    return operation == "TagResource" || operation == "UntagResource" ||
           operation == "ListTagsForResource";
}

// The operation `name` of the list as the list's own text; empty for a name outside it.
constexpr std::string_view named(std::string_view name) {
    for (const auto known : names) {
        if (known == name) return known;
    }
    return {};
}

// Reads only: the "Get" and "List" operations and QueryVectors.
constexpr bool read_only(std::string_view operation) {
    return operation.starts_with("Get") || operation.starts_with("List") ||
           operation == "QueryVectors";
}

// Vector reads and writes, which the audit counts as data events.
constexpr bool data_event(std::string_view operation) {
    return operation == "PutVectors" || operation == "GetVectors" || operation == "DeleteVectors" ||
           operation == "ListVectors" || operation == "QueryVectors";
}

}  // namespace quoravin::routes::s3vectors::operations
