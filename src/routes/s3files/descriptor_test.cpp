#include "routes/s3files/descriptor.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "routes/s3family/descriptor_checks_test.hpp"
#include "routes/s3files/operations.hpp"

namespace quoravin::routes::s3files {
namespace {

TEST(S3FilesDescriptor, TheListHoldsEveryOperationOfTheModel) {
    const std::set<std::string> listed(operations::names.begin(), operations::names.end());
    EXPECT_EQ(listed, s3family::descriptor_checks::modelled_operations("s3files"));
    EXPECT_EQ(operations::names.size(), 21u);
}

TEST(S3FilesDescriptor, TheAuditNamesACallByItsDecodedOperation) {
    const auto out = descriptor(nullptr);
    EXPECT_EQ(out.name, "s3files");
    // Without an endpoint the rows name the operation on "*".
    s3family::descriptor_checks::expect_audit_names(
        out, {"DELETE", "/file-systems/fs-1", "DeleteFileSystem", false}, {"GET", "/nothing-here"});
}

}  // namespace
}  // namespace quoravin::routes::s3files
