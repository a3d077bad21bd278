/*
 * Checks the reader of logging documents against small XML bodies. Refusals run through a table in
 * which `outcome` turns each call into one line, either "passed" or the error's code, status and
 * message. Accepted documents are compared as whole LogTarget values, with the off state checked
 * separately.
 */
#include "services/s3/delivery/logging.hpp"

#include <gtest/gtest.h>

#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::delivery {
namespace {

using testing::outcome;

// Adds the S3 default namespace around the given content; the bare roots in the table show that
// the reader does not require it.
std::string log_document(const std::string& enabled) {
    return R"(<BucketLoggingStatus xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)" + enabled +
           "</BucketLoggingStatus>";
}

TEST(LoggingConfiguration, RefusesEachFaultWithItsError) {
    const std::string partial = "NotImplemented 501 ACL grants and partitioned logging prefixes "
                                "are unsupported";
    struct Case {
        std::string body;
        std::string outcome;
    };
    // The order of checks shows in the Grant case: it has no TargetBucket either, yet the expected
    // error is the 501 for grants. SimplePrefix beside PartitionedPrefix shows that
    // TargetObjectKeyFormat itself is accepted and only the partitioned choice is refused.
    const Case cases[] = {
        {"<BucketLoggingStatus/>", "passed"},
        {"<BucketLoggingStatus>", "InvalidArgument 400 Invalid XML"},
        {"<LoggingStatus/>", "InvalidArgument 400 Expected BucketLoggingStatus"},
        {log_document("<Other/>"), "NotImplemented 501 Unsupported configuration field"},
        {log_document("<LoggingEnabled><TargetGrants><Grant/></TargetGrants></LoggingEnabled>"),
         partial},
        {log_document("<LoggingEnabled><TargetBucket>logs</TargetBucket><TargetObjectKeyFormat>"
                      "<PartitionedPrefix/></TargetObjectKeyFormat></LoggingEnabled>"),
         partial},
        {log_document("<LoggingEnabled><TargetBucket>logs</TargetBucket><TargetObjectKeyFormat>"
                      "<SimplePrefix/></TargetObjectKeyFormat></LoggingEnabled>"),
         "passed"},
        {log_document("<LoggingEnabled><TargetPrefix>p/</TargetPrefix></LoggingEnabled>"),
         "InvalidArgument 400 TargetBucket required"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { logging(c.body); }), c.outcome) << c.body;
    }
}

TEST(LoggingConfiguration, ReadsTargetOrOff) {
    // A root with no children means logging is off, which is a missing value and not a LogTarget
    // with empty fields.
    EXPECT_FALSE(logging(log_document("")).has_value());
    EXPECT_EQ(logging(log_document("<LoggingEnabled><TargetBucket>logs</TargetBucket>"
                                   "<TargetPrefix>src/</TargetPrefix></LoggingEnabled>")),
              (LogTarget{"logs", "src/"}));
    EXPECT_EQ(logging(log_document("<LoggingEnabled><TargetBucket>logs</TargetBucket>"
                                   "</LoggingEnabled>")),
              (LogTarget{"logs", ""}));
}

}  // namespace
}  // namespace quoravin::services::s3::delivery
