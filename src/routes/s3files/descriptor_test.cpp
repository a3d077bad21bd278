#include "routes/s3files/descriptor.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "routes/s3family/models.hpp"
#include "routes/s3files/decoding.hpp"
#include "routes/s3files/operations.hpp"
#include "test_support/family_request.hpp"

namespace quoravin::routes::s3files {
namespace {

TEST(S3FilesDescriptor, TheListHoldsEveryOperationOfTheModel) {
    std::set<std::string> modelled;
    for (const auto& [name, operation] :
         s3family::models::model("s3files")["operations"].items()) {
        modelled.insert(name);
    }
    const std::set<std::string> listed(operations::names.begin(), operations::names.end());
    EXPECT_EQ(listed, modelled);
    EXPECT_EQ(operations::names.size(), 21u);
}

TEST(S3FilesDescriptor, TheAuditNamesACallByItsDecodedOperation) {
    const auto out = descriptor(nullptr);
    EXPECT_EQ(out.name, "s3files");
    auto request = test_support::family_request("s3files", "DELETE", "/file-systems/fs-1");
    request.operation = out.classify(request);
    const auto named = out.classification.operation(request);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "DeleteFileSystem");
    EXPECT_FALSE(named->read_only);
    EXPECT_EQ(out.classification.action(request), "DeleteFileSystem");
    // Without an endpoint the rows name the operation on "*".
    EXPECT_EQ(out.actions(request, "123456789012"),
              (std::vector<models::endpoint::PermissionTarget>{{"s3files:DeleteFileSystem", "*"}}));

    auto unknown = test_support::family_request("s3files", "GET", "/nothing-here");
    unknown.operation = out.classify(unknown);
    EXPECT_FALSE(out.classification.operation(unknown));
    EXPECT_EQ(out.classification.action(unknown), "Unknown");
}

}  // namespace
}  // namespace quoravin::routes::s3files
