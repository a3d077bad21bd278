// The operations the Kinesis endpoint answers. The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::kinesis::operations {

inline constexpr std::string_view service = "kinesis";
inline constexpr std::array names{
    std::string_view("ListStreams"),           std::string_view("CreateStream"),
    std::string_view("DeleteStream"),          std::string_view("DescribeStream"),
    std::string_view("DescribeStreamSummary"), std::string_view("ListShards"),
    std::string_view("GetShardIterator"),      std::string_view("GetRecords")};

}  // namespace quoravin::routes::kinesis::operations
