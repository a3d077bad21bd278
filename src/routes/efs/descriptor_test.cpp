#include "routes/efs/descriptor.hpp"

#include <gtest/gtest.h>

#include <set>

#include "routes/efs/actions.hpp"
#include "routes/efs/operations.hpp"

namespace quoravin::routes::efs {
namespace {

using models::audit::Operation;
using nlohmann::json;

TEST(EfsDescriptor, NamesOperationsByTheirWirePaths) {
    const struct {
        std::string method;
        std::string path;
        std::optional<Operation> expected;
    } cases[] = {
        {"GET", "/2015-02-01/file-systems", Operation{"DescribeFileSystems", true, true}},
        {"GET", "/2015-02-01/file-systems/fs-1/", Operation{"DescribeFileSystems", true, true}},
        {"POST", "/2015-02-01/file-systems", Operation{"CreateFileSystem", false, true}},
        {"PUT", "/2015-02-01/file-systems/fs-1/protection",
         Operation{"UpdateFileSystemProtection", false, true}},
        {"DELETE", "/2015-02-01/file-systems/fs-1/policy",
         Operation{"DeleteFileSystemPolicy", false, true}},
        {"GET", "/2015-02-01/resource-tags/fs-1", Operation{"ListTagsForResource", true, true}},
        {"POST", "/2015-02-01/resource-tags/fsap-1", Operation{"TagResource", false, true}},
        {"DELETE", "/2015-02-01/resource-tags/fs-1", Operation{"UntagResource", false, true}},
        {"GET", "/2015-02-01/tags/fs-1/", Operation{"DescribeTags", true, true}},
        {"POST", "/2015-02-01/create-tags/fs-1", Operation{"CreateTags", false, true}},
        {"POST", "/2015-02-01/delete-tags/fs-1", Operation{"DeleteTags", false, true}},
        {"PUT", "/2015-02-01/mount-targets/fsmt-1/security-groups",
         Operation{"ModifyMountTargetSecurityGroups", false, true}},
        {"GET", "/2015-02-01/mount-targets/fsmt-1", std::nullopt},
        {"DELETE", "/2015-02-01/file-systems/fs-1/tags", std::nullopt},
        {"GET", "/2015-03-31/file-systems", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        EXPECT_EQ(path_operation(c.method, c.path), c.expected);
    }
    using Identifier = std::optional<std::pair<std::string_view, std::string>>;
    EXPECT_EQ(path_identifier("/2015-02-01/file-systems/fs-1/policy"),
              (Identifier{{"FileSystemId", "fs-1"}}));
    EXPECT_EQ(path_identifier("/2015-02-01/create-tags/fs-2"),
              (Identifier{{"FileSystemId", "fs-2"}}));
    EXPECT_EQ(path_identifier("/2015-02-01/mount-targets/fsmt-1"), Identifier{});
}

// The inventory's list and the path rules name the same operations.
TEST(EfsDescriptor, PathRulesNameTheListedOperations) {
    std::set<std::string_view> ruled;
    for (const auto& rule : actions::path_rules) ruled.insert(rule.name);
    const std::set<std::string_view> listed(operations::names.begin(), operations::names.end());
    EXPECT_EQ(ruled, listed);
    EXPECT_EQ(listed.size(), operations::names.size());
}

TEST(EfsDescriptor, EveryOperationActsOnAnyResource) {
    const routes::actions::Scope scope{"us-east-1", "123456789012"};
    AwsRequest request;
    request.path = "/2015-02-01/file-systems/fs-1";
    for (const auto& rule : actions::path_rules) {
        EXPECT_EQ(actions::targets(rule.name, scope, actions::Input(json::object()), request),
                  (actions::Targets{{"elasticfilesystem:" + std::string(rule.name), "*"}}));
    }
    EXPECT_EQ(actions::targets("Frobnicate", scope, actions::Input(json::object()), request),
              std::nullopt);
    const auto described = descriptor(nullptr);
    EXPECT_EQ(described.name, "elasticfilesystem");
    EXPECT_EQ(described.observed_catalogs, std::vector<std::string>{"efs"});
    EXPECT_TRUE(described.classification.routed);
    EXPECT_EQ(described.classification.identifier_names, std::vector<std::string>{"FileSystemId"});
}

}  // namespace
}  // namespace quoravin::routes::efs
