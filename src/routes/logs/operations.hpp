// The operations the CloudWatch Logs endpoint answers (some with a refusal, as the request
// layer's table, routes/logs/requests.hpp, says). The operation inventory of the registry is
// generated from this list (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::logs::operations {

// The same text as `name` in descriptor.hpp, but a separate constant: a change to one does not
// reach the other.
inline constexpr std::string_view service = "logs";
// Holds the same 41 names, in the same order, as the `operations` table in requests.cpp. Neither
// list refers to the other, so an operation added to one has to be added to the other as well.
// Calls are looked up in that table, not here. The last nine names, from AssociateKmsKey on, have
// a null decoder there and end in UnsupportedOperationException. Element type and length are
// deduced, so entries must all be std::string_view, and the length follows the list.
inline constexpr std::array names{
    std::string_view("CreateLogGroup"), std::string_view("DeleteLogGroup"),
    std::string_view("UpdateLogGroup"), std::string_view("PutLogGroupDeletionProtection"),
    std::string_view("DescribeLogGroups"), std::string_view("CreateLogStream"),
    std::string_view("DeleteLogStream"), std::string_view("DescribeLogStreams"),
    std::string_view("PutRetentionPolicy"), std::string_view("DeleteRetentionPolicy"),
    std::string_view("TagLogGroup"), std::string_view("UntagLogGroup"),
    std::string_view("ListTagsLogGroup"), std::string_view("TagResource"),
    std::string_view("UntagResource"), std::string_view("ListTagsForResource"),
    std::string_view("PutResourcePolicy"), std::string_view("DescribeResourcePolicies"),
    std::string_view("DeleteResourcePolicy"), std::string_view("PutLogEvents"),
    std::string_view("GetLogEvents"), std::string_view("FilterLogEvents"),
    std::string_view("GetLogRecord"), std::string_view("StartQuery"),
    std::string_view("GetQueryResults"), std::string_view("StopQuery"),
    std::string_view("DescribeQueries"), std::string_view("GetLogGroupFields"),
    std::string_view("PutMetricFilter"), std::string_view("DeleteMetricFilter"),
    std::string_view("DescribeMetricFilters"), std::string_view("TestMetricFilter"),
    std::string_view("AssociateKmsKey"), std::string_view("DisassociateKmsKey"),
    std::string_view("CreateExportTask"), std::string_view("CancelExportTask"),
    std::string_view("DescribeExportTasks"), std::string_view("PutSubscriptionFilter"),
    std::string_view("DeleteSubscriptionFilter"), std::string_view("DescribeSubscriptionFilters"),
    std::string_view("PutDataProtectionPolicy")};

}  // namespace quoravin::routes::logs::operations
