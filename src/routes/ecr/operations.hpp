// The operations of the ECR API that the endpoint dispatches (those it does not provide yet
// answer "NotImplemented"). The operation inventory of the registry is generated from this list
// (scripts/operation_inventory.py), so it changes with the endpoint.
#pragma once

#include <array>
#include <string_view>

namespace quoravin::routes::ecr::operations {

inline constexpr std::string_view service = "ecr";
inline constexpr std::array names{
    std::string_view("CreateRepository"),       std::string_view("DeleteRepository"),
    std::string_view("DescribeRepositories"),   std::string_view("PutImageTagMutability"),
    std::string_view("PutImageScanningConfiguration"),
    std::string_view("GetAuthorizationToken"),  std::string_view("PutImage"),
    std::string_view("ListImages"),             std::string_view("BatchGetImage"),
    std::string_view("DescribeImages"),         std::string_view("BatchDeleteImage"),
    std::string_view("StartImageScan"),         std::string_view("DescribeImageScanFindings"),
    std::string_view("TagResource"),            std::string_view("UntagResource"),
    std::string_view("ListTagsForResource"),    std::string_view("SetRepositoryPolicy"),
    std::string_view("GetRepositoryPolicy"),    std::string_view("DeleteRepositoryPolicy"),
    std::string_view("PutLifecyclePolicy"),     std::string_view("GetLifecyclePolicy"),
    std::string_view("DeleteLifecyclePolicy")};

}  // namespace quoravin::routes::ecr::operations
